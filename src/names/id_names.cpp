#include "names/id_names.h"

#include "cxr_cxx/files.h"
#include "text/trim.h"

namespace cxr::names {
namespace {

using cxr::text::trim;

// The first word of s, and s after it.
std::string_view nextWord(std::string_view &s) {
    const auto end = s.find_first_of(cxr::text::kLineBlanks);
    const std::string_view word = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view() : trim(s.substr(end));
    return word;
}

[[noreturn]] void fail(const std::string &fileName, long line, const std::string &what) {
    throw NamesError(fileName + ":" + std::to_string(line) + ": " + what);
}

bool parseKind(std::string_view word, Kind &kind) {
    for (const Kind k : {Kind::Platform, Kind::Language, Kind::Session})
        if (word == kindWord(k)) {
            kind = k;
            return true;
        }
    return false;
}

// 0 to 65535 in decimal, without a sign or a leading zero.
bool parseId(std::string_view word, uint32_t &id) {
    if (word.empty() || word.size() > 5 || (word.size() > 1 && word.front() == '0')) return false;
    uint32_t v = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v > 65535) return false;
    id = v;
    return true;
}

}  // namespace

std::string_view kindWord(Kind kind) {
    switch (kind) {
        case Kind::Platform:
            return "platform";
        case Kind::Language:
            return "language";
        case Kind::Session:
            return "session";
    }
    return "";
}

IdNames IdNames::parse(std::string_view text, const std::string &fileName) {
    if (text.size() > kMaxNamesBytes)
        throw NamesError(fileName + ": longer than " + std::to_string(kMaxNamesBytes) + " bytes");
    IdNames names;
    long lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (raw.size() > kMaxLineBytes)
            fail(fileName, lineNo, "a line longer than " + std::to_string(kMaxLineBytes) + " bytes");
        if (raw.find('\0') != std::string_view::npos) fail(fileName, lineNo, "a NUL byte");
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        const std::string_view word = nextWord(line);
        Kind kind{};
        if (!parseKind(word, kind))
            fail(fileName, lineNo, "unknown kind \"" + std::string(word) + "\" (known: platform, language, session)");
        const std::string_view number = nextWord(line);
        uint32_t id = 0;
        if (!parseId(number, id))
            fail(fileName, lineNo, "the id \"" + std::string(number) + "\" is not a number from 0 to 65535");
        if (line.empty())
            fail(fileName, lineNo, std::string(kindWord(kind)) + " " + std::to_string(id) + " has no name");
        if (!names.names_.emplace(std::pair{kind, id}, std::string(line)).second)
            fail(fileName, lineNo, std::string(kindWord(kind)) + " " + std::to_string(id) + " named twice");
    }
    return names;
}

IdNames IdNames::load(const std::string &path, bool noFollow) {
    std::string text, why;
    switch (readRegularFile(path, kMaxNamesBytes, text, why, noFollow)) {
        case FileRead::Ok:
        case FileRead::TooLong:  // refused by parse, which sees it longer than the limit
            return parse(text, path);
        case FileRead::CannotOpen:
            throw NamesError(path + ": cannot open: " + why);
        case FileRead::CannotRead:
            break;
    }
    throw NamesError(path + ": " + why);
}

IdNames IdNames::defaults() { return parse(kDefaultNamesText, "names (built in)"); }

const std::string *IdNames::find(Kind kind, uint32_t id) const {
    const auto it = names_.find({kind, id});
    return it == names_.end() ? nullptr : &it->second;
}

}  // namespace cxr::names
