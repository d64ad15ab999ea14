#include "db/pg_uri.h"

#include <algorithm>
#include <cctype>

namespace cxr::db {
namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

// The length of a URI scheme and its colon at the start of text ("x+y.z-1:");
// 0 for none.
size_t schemeLength(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
    size_t i = 1;
    while (i < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    return i < text.size() && text[i] == ':' ? i + 1 : 0;
}

// Whether text begins as libpq keyword=value settings do: one of libpq's
// keywords (in any case), then '=' (blanks around it allowed).
bool isKeywordValue(std::string_view text) {
    static constexpr std::string_view kKeywords[] = {
        "host",    "hostaddr", "port",    "dbname",  "user",        "password",         "passfile",
        "service", "sslmode",  "options", "sslcert", "sslrootcert", "application_name", "connect_timeout"};
    const size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) return false;
    size_t i = start;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
    const std::string_view word = text.substr(start, i - start);
    if (std::none_of(std::begin(kKeywords), std::end(kKeywords),
                     [&](std::string_view k) { return k.size() == word.size() && startsWithNoCase(word, k); }))
        return false;
    i = text.find_first_not_of(" \t\n", i);
    return i != std::string_view::npos && text[i] == '=';
}

// The values of `password` keywords (any case) in keyword=value settings,
// quoted or not, as written.
std::vector<std::string_view> keywordPasswords(std::string_view text) {
    std::vector<std::string_view> out;
    constexpr std::string_view kKey = "password";
    for (size_t at = 0; at + kKey.size() <= text.size(); ++at) {
        if (!startsWithNoCase(text.substr(at), kKey)) continue;
        size_t i = text.find_first_not_of(" \t\n", at + kKey.size());
        if (i == std::string_view::npos || text[i] != '=') continue;
        i = text.find_first_not_of(" \t\n", i + 1);
        if (i == std::string_view::npos) break;
        size_t end = i;
        if (text[i] == '\'') {
            for (end = i + 1; end < text.size() && text[end] != '\''; ++end)
                if (text[end] == '\\') ++end;
            end = std::min(end + 1, text.size());
        } else {
            end = std::min(text.find_first_of(" \t\n", i), text.size());
        }
        out.push_back(text.substr(i, end - i));
        // The value without its quotes too.
        if (text[i] == '\'' && end - i > 2) out.push_back(text.substr(i + 1, end - i - 2));
    }
    return out;
}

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
    return std::any_of(std::begin(kSchemes), std::end(kSchemes),
                       [&](std::string_view s) { return startsWithNoCase(db, s); });
}

std::string postgresUri(std::string_view uri) {
    std::string out(uri);
    const size_t n = schemeLength(out);
    std::transform(out.begin(), out.begin() + static_cast<long>(n), out.begin(), lower);
    return out;
}

bool looksLikeServer(std::string_view db) {
    if (isPostgresUri(db)) return false;
    const size_t scheme = schemeLength(db);
    if (scheme > 0 && (db.substr(scheme).starts_with("//") || startsWithNoCase(db, "postgres"))) return true;
    return isKeywordValue(db);
}

std::string shownDatabase(std::string_view db) {
    if (isPostgresUri(db) || (looksLikeServer(db) && schemeLength(db) > 0)) return redactUri(db);
    if (!looksLikeServer(db)) return std::string(db);
    std::string out(db);
    std::vector<std::string_view> found = keywordPasswords(db);
    std::sort(found.begin(), found.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    for (std::string_view p : found) replaceAll(out, p, "***");
    return out;
}

std::vector<std::string> uriPasswords(std::string_view uri) {
    // After the scheme and up to two slashes: "postgresql://", but also a
    // malformed "postgresql:/" or another scheme's.
    std::string_view rest = uri.substr(schemeLength(uri));
    for (int i = 0; i < 2 && rest.starts_with('/'); ++i) rest.remove_prefix(1);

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
