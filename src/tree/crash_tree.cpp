#include "tree/crash_tree.h"

#include "cxr/cxr.h"

namespace cxr::tree {
namespace {

constexpr std::string_view kLogSuffix = ".bin";

// "65535" -> 65535; none for anything but 1 to 5 decimal digits within 16 bits.
std::optional<uint16_t> number16(std::string_view s) {
    if (s.empty() || s.size() > 5) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(v);
}

// The value of an upper-case hex digit, or none.
std::optional<unsigned> hexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// The part of s before the first '/', and s moved past that '/'; none
// when there is no '/'.
std::optional<std::string_view> takeDir(std::string_view &s) {
    const std::size_t slash = s.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view head = s.substr(0, slash);
    s.remove_prefix(slash + 1);
    return head;
}

}  // namespace

std::string versionText(Version v) { return std::to_string(v.major) + "." + std::to_string(v.minor); }

std::optional<Version> parseVersion(std::string_view text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto major = number16(text.substr(0, dot));
    const auto minor = number16(text.substr(dot + 1));
    if (!major || !minor) return std::nullopt;
    return Version{*major, *minor};
}

std::optional<Version> parseVersionDir(std::string_view name) {
    const std::optional<Version> v = parseVersion(name);
    if (!v || versionText(*v) != name) return std::nullopt;
    return v;
}

std::string signatureText(uint32_t signature) {
    char buf[10];  // the library's form of a signature, which it spells
    cxr_signature_toString(signature, buf);
    return buf;
}

std::optional<uint32_t> parseSignature(std::string_view text) {
    if (text.size() != 9 || text[4] != '-') return std::nullopt;
    uint32_t v = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 4) continue;
        const auto d = hexDigit(text[i]);
        if (!d) return std::nullopt;
        v = v << 4 | *d;
    }
    return v;
}

std::string sessionDir(uint16_t session) { return std::to_string(session); }

std::optional<uint16_t> parseSession(std::string_view name) { return number16(name); }

std::optional<uint16_t> parseSessionDir(std::string_view name) {
    const std::optional<uint16_t> s = number16(name);
    if (!s || sessionDir(*s) != name) return std::nullopt;
    return s;
}

std::string logFileName(uint32_t signature) { return signatureText(signature) + std::string(kLogSuffix); }

std::optional<uint32_t> parseLogFileName(std::string_view name) {
    if (name.size() <= kLogSuffix.size() || name.substr(name.size() - kLogSuffix.size()) != kLogSuffix)
        return std::nullopt;
    return parseSignature(name.substr(0, name.size() - kLogSuffix.size()));
}

std::string versionDir(uint16_t session, Version v) { return sessionDir(session) + "/" + versionText(v); }

std::string binDir(uint16_t session, Version v) { return versionDir(session, v) + "/" + std::string(kBinDirName); }

std::string logPath(const BucketPlace &place) {
    return binDir(place.session, place.version) + "/" + logFileName(place.signature);
}

std::optional<BucketPlace> parseLogPath(std::string_view path) {
    const auto session = takeDir(path);
    const auto version = takeDir(path);
    const auto bin = takeDir(path);
    if (!session || !version || !bin || *bin != kBinDirName) return std::nullopt;
    const auto s = parseSessionDir(*session);
    const auto v = parseVersionDir(*version);
    const auto sig = parseLogFileName(path);
    if (!s || !v || !sig) return std::nullopt;
    return BucketPlace{*s, *v, *sig};
}

std::string defaultIndexPath(const std::string &crashDir) { return crashDir + "/" + std::string(kIndexFileName); }

std::string treeIdPath(const std::string &crashDir) { return crashDir + "/" + std::string(kTreeIdFileName); }

std::string namesPath(const std::string &crashDir) { return crashDir + "/" + std::string(kNamesFileName); }

}  // namespace cxr::tree
