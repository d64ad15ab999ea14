#include "top_output.h"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cxrtop {
namespace {

using json = nlohmann::ordered_json;
using cxr_index::TopRow;

std::string fixed(double v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

std::string seen(const std::optional<int64_t> &t) { return t ? cxr_index::isoTime(*t) : std::string(); }

// A record's text on one line of a table: control characters show as '?'.
std::string oneLine(std::string s) {
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

json idCounts(const std::vector<cxr_index::NamedCount> &counts) {
    json j = json::object();
    for (const auto &c : counts) j[c.name] = c.count;
    return j;
}

json namedCounts(const std::vector<cxr_index::NamedCount> &counts) {
    json j = json::array();
    for (const auto &c : counts) j.push_back({{"name", c.name}, {"count", c.count}});
    return j;
}

json rowJson(const TopRow &r) {
    json stack = json::array();
    for (const auto &e : r.stack)
        stack.push_back({{"module", e.module ? json(*e.module) : json(nullptr)},
                         {"crc", e.crc ? json(*e.crc) : json(nullptr)},
                         {"offset", e.offset}});
    json sample = r.sample ? json{{"file", r.sample->file}, {"offset", r.sample->offset}} : json(nullptr);
    return {{"rank", r.rank},
            {"signature", r.signatureText()},
            {"session_type", r.sessionType},
            {"version", r.versionText()},
            {"count", r.count},
            {"frames", r.frames},
            {"share", r.share},
            {"code", r.code},
            {"code_name", r.codeName},
            {"first_seen", r.firstSeen ? json(seen(r.firstSeen)) : json(nullptr)},
            {"last_seen", r.lastSeen ? json(seen(r.lastSeen)) : json(nullptr)},
            {"platforms", idCounts(r.platforms)},
            {"languages", idCounts(r.languages)},
            {"adapters", namedCounts(r.adapters)},
            {"systems", namedCounts(r.systems)},
            {"comments", r.comments},
            {"sample", sample},
            {"stack", stack},
            {"damaged", r.damaged}};
}

// One CSV field: quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string &s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

void printText(const cxr_index::TopTable &table, std::FILE *out) {
    const auto &t = table.totals;
    std::fprintf(out, "%lld crashes, %lld frames, %lld buckets, %lld damaged frames\n",
                 static_cast<long long>(t.crashes), static_cast<long long>(t.frames),
                 static_cast<long long>(t.buckets), static_cast<long long>(t.damaged));
    std::vector<std::vector<std::string>> cells{
        {"rank", "count", "share", "frames", "session", "version", "exception", "signature", "top frame"}};
    for (const TopRow &r : table.rows)
        cells.push_back({std::to_string(r.rank), std::to_string(r.count), fixed(100 * r.share, 1) + "%",
                         std::to_string(r.frames), std::to_string(r.sessionType), r.versionText(),
                         oneLine(r.codeName), r.signatureText(), oneLine(r.topFrame())});
    std::vector<std::size_t> width(cells.front().size(), 0);
    for (const auto &line : cells)
        for (std::size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
    // Numbers to the right, texts to the left; the last column unpadded.
    const std::size_t firstText = 4;
    for (const auto &line : cells) {
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const std::string pad(width[i] - line[i].size(), ' ');
            if (i > 0) text += "  ";
            if (i < firstText) text += pad + line[i];
            else text += i + 1 < line.size() ? line[i] + pad : line[i];
        }
        text.erase(text.find_last_not_of(' ') + 1);  // an empty top frame
        std::fprintf(out, "%s\n", text.c_str());
    }
}

void printJson(const cxr_index::TopTable &table, std::FILE *out) {
    for (const TopRow &r : table.rows) {
        const std::string line = rowJson(r).dump(-1, ' ', false, json::error_handler_t::replace);
        std::fprintf(out, "%s\n", line.c_str());
    }
}

void printCsv(const cxr_index::TopTable &table, std::FILE *out) {
    std::fputs("rank,signature,session_type,version,count,frames,share,code,code_name,first_seen,last_seen,damaged\r\n",
               out);
    for (const TopRow &r : table.rows) {
        const std::vector<std::string> fields{
            std::to_string(r.rank), r.signatureText(), std::to_string(r.sessionType), r.versionText(),
            std::to_string(r.count), std::to_string(r.frames), fixed(r.share, 6), std::to_string(r.code),
            r.codeName, seen(r.firstSeen), seen(r.lastSeen), std::to_string(r.damaged)};
        std::string line;
        for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + csvField(fields[i]);
        std::fprintf(out, "%s\r\n", line.c_str());
    }
}

}  // namespace cxrtop
