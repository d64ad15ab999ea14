// The 64-bit FNV-1a hash: the one hash behind the title digest, the
// database's advisory lock keys and the site's page names. Its values are
// stored and compared across runs, so they never change.
//
// Part of cxr_text, the programs' text helpers on the standard library
// alone. Not installed.
#pragma once

#include <cstdint>
#include <string_view>

namespace cxr::text {

// Hashes bytes fed in pieces: the pieces a, b give the hash of a + b.
class Fnv1a64 {
public:
    static constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
    static constexpr std::uint64_t kPrime = 0x100000001b3ULL;

    constexpr Fnv1a64() = default;
    // Goes on from a hash value kept earlier: the bytes fed after it give
    // the hash of everything fed before and after.
    constexpr explicit Fnv1a64(std::uint64_t resumed) : hash_(resumed) {}

    // Feeds the bytes of text.
    constexpr void add(std::string_view text) {
        for (const char c : text) {
            hash_ ^= static_cast<unsigned char>(c);
            hash_ *= kPrime;
        }
    }

    // The hash of every byte fed so far.
    constexpr std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = kOffsetBasis;
};

// The 64-bit FNV-1a hash of text.
constexpr std::uint64_t fnv1a64(std::string_view text) {
    Fnv1a64 h;
    h.add(text);
    return h.value();
}

}  // namespace cxr::text
