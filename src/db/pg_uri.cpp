#include "db/pg_uri.h"

#include <algorithm>

namespace cxr::db {
namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The password of a user information part `user:password`, if any.
std::string_view userinfoPassword(std::string_view userinfo) {
    const size_t colon = userinfo.find(':');
    return colon == std::string_view::npos ? std::string_view{} : userinfo.substr(colon + 1);
}

void replaceAll(std::string &text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

bool isPostgresUri(std::string_view db) {
    return std::any_of(std::begin(kSchemes), std::end(kSchemes), [&](std::string_view s) { return db.starts_with(s); });
}

std::vector<std::string> uriPasswords(std::string_view uri) {
    std::string_view rest = uri;
    for (std::string_view s : kSchemes)
        if (rest.starts_with(s)) rest.remove_prefix(s.size());

    std::vector<std::string_view> found;
    // The user information as libpq reads it: up to an '@' that comes
    // before any '/'.
    if (const size_t end = rest.find_first_of("@/"); end != std::string_view::npos && rest[end] == '@')
        found.push_back(userinfoPassword(rest.substr(0, end)));
    // And up to the last '@' before the query, for a password holding a
    // raw '/' or '@' that libpq would misread (and quote in its message).
    if (const size_t at = rest.substr(0, rest.find('?')).rfind('@'); at != std::string_view::npos)
        found.push_back(userinfoPassword(rest.substr(0, at)));
    // Query parameters, whose names libpq percent-decodes too.
    for (size_t q = rest.find('?'); q != std::string_view::npos;) {
        const size_t start = q + 1;
        const size_t amp = rest.find('&', start);
        const std::string_view param =
            rest.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (const size_t eq = param.find('=');
            eq != std::string_view::npos && percentDecode(param.substr(0, eq)) == "password")
            found.push_back(param.substr(eq + 1));
        q = amp;
    }

    std::vector<std::string> out;
    for (std::string_view p : found) {
        for (std::string s : {std::string(p), percentDecode(p)})
            if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
    }
    // Longest first, so that no part of a longer one is left behind.
    std::sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    return out;
}

std::string redactUri(std::string_view uri) { return scrubMessage(uri, uri); }

std::string scrubMessage(std::string_view text, std::string_view uri) {
    std::string out(text);
    for (const std::string &p : uriPasswords(uri)) replaceAll(out, p, "***");
    return out;
}

}  // namespace cxr::db
