// The 64-bit FNV-1a hash against the published test vectors, whole and
// fed in pieces.
#include "text/fnv_hash.h"

#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using namespace std::string_view_literals;

struct Vector {
    std::string_view in;
    std::uint64_t hash;
};

// From the FNV reference test suite, with a byte above 0x7F that a
// signed char would hash differently.
constexpr Vector kVectors[] = {
    {""sv, 0xcbf29ce484222325ULL},      {"a"sv, 0xaf63dc4c8601ec8cULL},
    {"b"sv, 0xaf63df4c8601f1a5ULL},     {"c"sv, 0xaf63de4c8601eff2ULL},
    {"foo"sv, 0xdcb27518fed9d577ULL},   {"foob"sv, 0xdd120e790c2512afULL},
    {"fooba"sv, 0xcac165afa2fef40aULL}, {"foobar"sv, 0x85944171f73967e8ULL},
    {"\xff"sv, 0xaf64724c8602eb6eULL},  {"chongo was here!\n"sv, 0x46810940eff5f915ULL},
};

TEST(FnvHash, GivesThePublishedValues) {
    for (const Vector &v : kVectors) EXPECT_EQ(cxr::text::fnv1a64(v.in), v.hash) << '"' << v.in << '"';
}

TEST(FnvHash, PiecesHashAsTheirConcatenation) {
    for (const Vector &v : kVectors) {
        for (std::size_t cut = 0; cut <= v.in.size(); ++cut) {
            cxr::text::Fnv1a64 h;
            h.add(v.in.substr(0, cut));
            h.add(v.in.substr(cut));
            EXPECT_EQ(h.value(), v.hash) << '"' << v.in << "\" cut at " << cut;
        }
    }
}

TEST(FnvHash, IsAConstantExpression) {
    static_assert(cxr::text::fnv1a64("a") == 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(cxr::text::Fnv1a64().value(), cxr::text::Fnv1a64::kOffsetBasis);
}

}  // namespace
