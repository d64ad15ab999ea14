#include "usage/usage_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "text/time_parse.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace cxr::usage {
namespace {

// The fault of one line, before the file and the line are put before it.
struct LineFault {
    std::string what;
};

[[noreturn]] void fault(std::string what) { throw LineFault{std::move(what)}; }

enum Column : std::size_t { kDate, kSession, kVersion, kSessions, kUsers, kMinutes, kColumnCount };

constexpr std::array<std::string_view, kColumnCount> kColumnNames{"date",     "session_type", "version",
                                                                  "sessions", "users",        "minutes"};
constexpr std::size_t kRequiredColumns = kUsers;  // the columns before users are required
constexpr std::string_view kKnownColumns = "date, session_type, version, sessions, users, minutes";

// A row's values as text, in the order of the columns; none for a value
// the line does not give.
using Fields = std::array<std::optional<std::string>, kColumnCount>;

std::optional<std::size_t> columnOf(std::string_view name) {
    const auto *it = std::find(kColumnNames.begin(), kColumnNames.end(), name);
    if (it == kColumnNames.end()) return std::nullopt;
    return static_cast<std::size_t>(it - kColumnNames.begin());
}

// A name from the file, in a message only when it is short and of letters,
// digits, blanks and . _ - alone: nothing else of the file reaches a
// message.
std::string shown(std::string_view name) {
    const bool plain = name.size() <= 40 && std::all_of(name.begin(), name.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == ' ' || c == '.' || c == '_' || c == '-';
                       });
    return plain ? "\"" + std::string(name) + "\"" : std::string("(a name of other characters)");
}

// Refuses a line that is not valid UTF-8 or holds a control character
// (other than a tab).
void checkText(std::string_view line) {
    for (std::size_t i = 0; i < line.size();) {
        char32_t cp = 0;
        const std::size_t n = decodeUtf8(line, i, cp);
        if (n == 0) fault("not valid UTF-8 (byte " + std::to_string(i + 1) + " of the line)");
        if ((cp < 0x20 && cp != '\t') || (cp >= 0x7f && cp < 0xa0)) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
            fault(std::string("a control character (") + code + ")");
        }
        i += n;
    }
}

std::optional<int64_t> parseDay(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const std::optional<int64_t> t = text::parseTime(text);
    if (!t) return std::nullopt;
    return text::dayOf(*t);
}

std::optional<int64_t> parseCount(std::string_view text) {
    if (text.empty() || text.size() > 13 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int64_t n = 0;
    for (const char c : text) n = n * 10 + (c - '0');
    if (n > kCountMax) return std::nullopt;
    return n;
}

UsageRow rowOf(const Fields &f) {
    for (std::size_t c = 0; c < kRequiredColumns; ++c)
        if (!f[c] || f[c]->empty()) fault("no " + std::string(kColumnNames[c]));
    UsageRow row;
    const std::optional<int64_t> day = parseDay(*f[kDate]);
    if (!day) fault("date: expected a UTC day YYYY-MM-DD (1970 to 9999)");
    row.day = *day;
    const std::optional<uint16_t> session = tree::parseSession(*f[kSession]);
    if (!session) fault("session_type: expected a number from 0 to 65535");
    row.session = *session;
    const std::optional<tree::Version> version = tree::parseVersion(*f[kVersion]);
    if (!version) fault("version: expected M.N, each a number from 0 to 65535");
    row.version = *version;
    const std::string range = " from 0 to " + std::to_string(kCountMax);
    const std::optional<int64_t> sessions = parseCount(*f[kSessions]);
    if (!sessions) fault("sessions: expected a whole number" + range);
    row.sessions = *sessions;
    for (const std::size_t c : {kUsers, kMinutes}) {
        if (!f[c] || f[c]->empty()) continue;
        const std::optional<int64_t> n = parseCount(*f[c]);
        if (!n) fault(std::string(kColumnNames[c]) + ": expected a whole number" + range);
        (c == kUsers ? row.users : row.minutes) = n;
    }
    return row;
}

// The fields of a CSV line: separated by commas, blanks around them
// dropped, a field in double quotes taken as it is ("" for a quote).
std::vector<std::string> csvFields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    const auto blanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    while (true) {
        std::string field;
        blanks();
        if (i < line.size() && line[i] == '"') {
            for (++i;; ++i) {
                if (i >= line.size()) fault("a quoted field without its closing quote");
                if (line[i] != '"') {
                    field += line[i];
                } else if (i + 1 < line.size() && line[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    break;
                }
            }
            ++i;
            blanks();
            if (i < line.size() && line[i] != ',') fault("text after a quoted field");
        } else {
            const std::size_t end = std::min(line.find(',', i), line.size());
            const std::string_view raw = text::trim(line.substr(i, end - i), " \t");
            if (raw.find('"') != std::string_view::npos) fault("a quote inside a field that is not quoted");
            field = raw;
            i = end;
        }
        fields.push_back(std::move(field));
        if (i >= line.size()) return fields;
        ++i;  // the comma
    }
}

// The columns of a CSV header, in the order of its fields.
std::vector<std::size_t> csvHeader(std::string_view line) {
    std::vector<std::size_t> columns;
    std::array<bool, kColumnCount> seen{};
    for (const std::string &name : csvFields(line)) {
        const std::optional<std::size_t> c = columnOf(name);
        if (!c) fault("unknown column " + shown(name) + " (known: " + std::string(kKnownColumns) + ")");
        if (seen[*c]) fault("column " + std::string(kColumnNames[*c]) + " given twice");
        seen[*c] = true;
        columns.push_back(*c);
    }
    for (std::size_t c = 0; c < kRequiredColumns; ++c)
        if (!seen[c]) fault("the header has no column " + std::string(kColumnNames[c]));
    return columns;
}

UsageRow csvRow(std::string_view line, const std::vector<std::size_t> &columns) {
    const std::vector<std::string> fields = csvFields(line);
    if (fields.size() != columns.size())
        fault("expected " + std::to_string(columns.size()) + " fields as in the header, found " +
              std::to_string(fields.size()));
    Fields f;
    for (std::size_t i = 0; i < fields.size(); ++i) f[columns[i]] = fields[i];
    return rowOf(f);
}

UsageRow jsonRow(std::string_view line) {
    using nlohmann::json;
    std::set<std::string> keys;
    std::optional<std::string> twice;
    const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json &parsed) {
        if (event == json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second && !twice)
            twice = parsed.get<std::string>();
        return true;
    };
    const json j = json::parse(line.begin(), line.end(), watch, false);
    if (j.is_discarded() || !j.is_object()) fault("not a JSON object");
    if (twice) fault("key " + shown(*twice) + " given twice");
    Fields f;
    for (const auto &[key, value] : j.items()) {
        const std::optional<std::size_t> c = columnOf(key);
        if (!c) fault("unknown key " + shown(key) + " (known: " + std::string(kKnownColumns) + ")");
        const std::string name(kColumnNames[*c]);
        if (value.is_null()) continue;
        if (*c == kDate || *c == kVersion) {
            if (!value.is_string()) fault(name + ": expected a string");
            f[*c] = value.get<std::string>();
        } else if (value.is_number_unsigned()) {
            f[*c] = std::to_string(value.get<uint64_t>());
        } else if (value.is_number_integer()) {
            fault(name + ": must not be negative");
        } else {
            fault(name + ": expected a whole number");
        }
    }
    return rowOf(f);
}

using RowKey = std::tuple<int64_t, uint16_t, tree::Version>;
RowKey keyOf(const UsageRow &r) { return {r.day, r.session, r.version}; }

// Refuses a file that gives a day, session type and version twice, at the
// earliest line that repeats one.
void checkKeysOnce(const std::vector<UsageRow> &rows, const std::vector<int> &lines, const std::string &name) {
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keyOf(rows[a]) < keyOf(rows[b]); });
    std::optional<std::pair<int, int>> first;  // the repeating line, the line it repeats
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (keyOf(rows[order[i]]) != keyOf(rows[order[i - 1]])) continue;
        const int line = lines[order[i]];
        if (!first || line < first->first) first = {{line, lines[order[i - 1]]}};
    }
    if (!first) return;
    throw UsageError(name + ":" + std::to_string(first->first) + ": the day, session type and version of line " +
                     std::to_string(first->second) + " again");
}

}  // namespace

std::vector<UsageRow> parseUsage(std::string_view text, const std::string &name, UsageFormat format) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<UsageRow> rows;
    std::vector<int> lines;
    std::optional<std::vector<std::size_t>> header;
    int lineNo = 0;
    try {
        while (!text.empty()) {
            ++lineNo;
            const std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            if (line.size() > kMaxLineBytes) fault("a line longer than " + std::to_string(kMaxLineBytes) + " bytes");
            if (line.ends_with('\r')) line.remove_suffix(1);
            checkText(line);
            if (text::trim(line, " \t").empty()) continue;
            if (format == UsageFormat::Auto)
                format = text::trim(line, " \t").starts_with('{') ? UsageFormat::JsonLines : UsageFormat::Csv;
            if (format == UsageFormat::Csv && !header) {
                header = csvHeader(line);
                continue;
            }
            if (rows.size() == kMaxRows) fault("more than " + std::to_string(kMaxRows) + " rows");
            rows.push_back(format == UsageFormat::Csv ? csvRow(line, *header) : jsonRow(line));
            lines.push_back(lineNo);
        }
    } catch (const LineFault &f) {
        throw UsageError(name + ":" + std::to_string(lineNo) + ": " + f.what);
    }
    if (rows.empty()) throw UsageError(name + ": holds no usage rows");
    checkKeysOnce(rows, lines, name);
    return rows;
}

std::vector<UsageRow> readUsage(const std::string &path, UsageFormat format) {
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "standard input" : path;
    const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw UsageError(name + ": cannot open: " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (!standardInput) close(fd);
        throw UsageError(name + ": is a folder");
    }
    std::string text;
    char buf[65536];
    std::string why;
    while (true) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::string("cannot read: ") + std::strerror(errno);
            break;
        }
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
            why = "longer than " + std::to_string(kMaxFileBytes) + " bytes";
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (!standardInput) close(fd);
    if (!why.empty()) throw UsageError(name + ": " + why);
    return parseUsage(text, name, format);
}

}  // namespace cxr::usage
