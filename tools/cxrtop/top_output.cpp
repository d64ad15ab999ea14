#include "cxrtop/top_output.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/frame_place.h"
#include "cxrtop/row_text.h"
#include "cxrtop/triage_output.h"
#include "query/correlations.h"
#include "site/number_format.h"
#include "text/csv_cell.h"
#include "text/visible_text.h"
#include "tree/crash_tree.h"

namespace cxr::tool {
namespace {

using json = nlohmann::ordered_json;
using cxr::index::Figures;
using cxr::index::TitleRow;
using cxr::index::TopRow;
using cxr::names::IdNames;
using cxr::names::Kind;

std::string fixed(double v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// A text from the index on one line of the terminal: every control
// character (line feed and tab too) and bidirectional override shown as
// its escape (text/visible_text.h).
std::string oneLine(const std::string &s) { return cxr::text::visibleText(s, cxr::text::Breaks::Escape); }

json idCounts(const std::vector<cxr::index::NamedCount> &counts) {
    json j = json::object();
    for (const auto &c : counts) j[c.name] = c.count;
    return j;
}

// The names of the ids counted (decimal texts) that names holds, by id:
// {"1": "Windows"}.
json idNames(const std::vector<cxr::index::NamedCount> &counts, const IdNames &names, Kind kind) {
    json j = json::object();
    for (const auto &c : counts) {
        uint32_t id = 0;
        const char *end = c.name.data() + c.name.size();
        const auto [ptr, ec] = std::from_chars(c.name.data(), end, id);
        if (ec != std::errc() || ptr != end) continue;
        if (const std::string *name = names.find(kind, id)) j[c.name] = *name;
    }
    return j;
}

json sessionName(uint16_t sessionType, const IdNames &names) {
    const std::string *name = names.find(Kind::Session, sessionType);
    return name != nullptr ? json(*name) : json(nullptr);
}

std::string sessionNameCell(uint16_t sessionType, const IdNames &names) {
    const std::string *name = names.find(Kind::Session, sessionType);
    return name != nullptr ? *name : std::string();
}

json namedCounts(const std::vector<cxr::index::NamedCount> &counts) {
    json j = json::array();
    for (const auto &c : counts) j.push_back({{"name", c.name}, {"count", c.count}});
    return j;
}

json stackJson(const std::vector<cxr::StackFrame> &entries) {
    json stack = json::array();
    for (const auto &e : entries)
        stack.push_back({{"module", e.module ? json(*e.module) : json(nullptr)},
                         {"crc", e.crc ? json(*e.crc) : json(nullptr)},
                         {"offset", e.offset}});
    return stack;
}

// A frame's place, with the argument that gives cxrdump that frame alone.
json placeJson(const std::optional<cxr::index::FramePlace> &p, const std::string &crashDir) {
    return p ? json{{"file", p->file},
                    {"offset", p->offset},
                    {"argument", cxr::cli::framePlaceText(crashDir, p->file, p->offset)}}
             : json(nullptr);
}

json samplesJson(const std::vector<cxr::index::SampleFrame> &samples) {
    json j = json::array();
    for (const auto &s : samples)
        j.push_back({{"file", s.place.file},
                     {"offset", s.place.offset},
                     {"version", cxr::tree::versionText({s.major, s.minor})}});
    return j;
}

json correlationsJson(const std::vector<cxr::index::Correlation> &correlations) {
    json j = json::array();
    for (const auto &c : correlations)
        j.push_back({{"kind", c.kind},
                     {"value", c.value},
                     {"in_row", c.inRowShare},
                     {"overall", c.overallShare},
                     {"difference", c.difference}});
    return j;
}

// The sample as the text table shows it.
std::string sampleText(const Figures &f, const std::string &crashDir) {
    return f.sample ? oneLine(cxr::cli::framePlaceText(crashDir, f.sample->file, f.sample->offset)) : "-";
}

json seenJson(const std::optional<int64_t> &t) { return t ? json(seenText(t)) : json(nullptr); }

// The members a bucket row and a title row share, after their own ones.
json withFigures(json j, const Figures &f, const IdNames &names, const std::string &crashDir) {
    const json figures = {{"count", f.count},
                          {"frames", f.frames},
                          {"share", f.share},
                          {"code", f.code},
                          {"code_name", f.codeName},
                          {"first_seen", seenJson(f.firstSeen)},
                          {"last_seen", seenJson(f.lastSeen)},
                          {"platforms", idCounts(f.platforms)},
                          {"platform_names", idNames(f.platforms, names, Kind::Platform)},
                          {"languages", idCounts(f.languages)},
                          {"language_names", idNames(f.languages, names, Kind::Language)},
                          {"adapters", namedCounts(f.adapters)},
                          {"systems", namedCounts(f.systems)},
                          {"comments", f.comments},
                          {"sample", placeJson(f.sample, crashDir)},
                          {"stack", stackJson(f.stack)},
                          {"damaged", f.damaged}};
    for (auto it = figures.begin(); it != figures.end(); ++it) j[it.key()] = it.value();
    if (j.contains("title")) j["samples"] = samplesJson(f.samples);  // rows by title only
    if (f.correlations) j["correlations"] = correlationsJson(*f.correlations);
    return j;
}

json rowJson(const TopRow &r, const IdNames &names, const std::string &crashDir) {
    return withFigures({{"rank", r.rank},
                        {"signature", cxr::tree::signatureText(r.signature)},
                        {"session_type", r.sessionType},
                        {"session_name", sessionName(r.sessionType, names)},
                        {"version", cxr::tree::versionText(r.version())}},
                       r.figures, names, crashDir);
}

// A merged row's session types and their names (null for an id the names
// file does not name), in the same order.
json sessionsJson(const TitleRow &r, const IdNames &names, bool wantNames) {
    json j = json::array();
    for (const cxr::index::SessionCount &s : r.sessionTypes)
        j.push_back(wantNames ? sessionName(s.sessionType, names) : json(s.sessionType));
    return j;
}

json titleRowMembers(const TitleRow &r, const IdNames &names, bool merged, const std::string &crashDir) {
    json versions = json::array();
    for (const auto &v : r.versions)
        versions.push_back({{"version", cxr::tree::versionText(v.version)}, {"count", v.count}});
    json signatures = json::array();
    for (const uint32_t s : r.signatures) signatures.push_back(cxr::tree::signatureText(s));
    json j = {{"rank", r.rank}, {"title", r.title}};
    if (merged) {
        j["session_types"] = sessionsJson(r, names, false);
        j["session_names"] = sessionsJson(r, names, true);
    } else {
        j["session_type"] = r.sessionType;
        j["session_name"] = sessionName(r.sessionType, names);
    }
    const json rest = {{"signatures", signatures},
                       {"versions", versions},
                       {"first_version", firstVersionText(r)},
                       {"last_version", lastVersionText(r)},
                       {"new", r.isNew},
                       {"gone", r.gone},
                       {"delta", r.delta ? json(*r.delta) : json(nullptr)}};
    for (auto it = rest.begin(); it != rest.end(); ++it) j[it.key()] = it.value();
    return withFigures(std::move(j), r.figures, names, crashDir);
}

json rowJson(const TitleRow &r, const IdNames &names, bool merged, const std::string &crashDir) {
    json j = titleRowMembers(r, names, merged, crashDir);
    const json triage = triageMembers(r.triage);
    for (auto it = triage.begin(); it != triage.end(); ++it) j[it.key()] = it.value();
    return j;
}

json rowJson(const TopRow &r, const IdNames &names, bool, const std::string &crashDir) {
    return rowJson(r, names, crashDir);
}

// A change in percentage points with its sign, or "-" without one.
std::string deltaText(const std::optional<double> &d) {
    if (!d) return "-";
    return (*d >= 0 ? "+" : "") + fixed(*d, 1);
}

std::string flagsText(const TitleRow &r) {
    if (r.isNew) return "new";
    if (r.gone) return "gone";
    return "";
}

// A cell of a CSV line. A text (any string given as it is) goes through
// cxr::text::csvCell: one that begins with = + - @, a tab or a carriage
// return gets a leading apostrophe, and it is quoted as needed. A number
// that may be negative (a change in share) is made with number() and kept
// as it is, so that it stays a number.
class CsvValue {
public:
    CsvValue(const std::string &text) : cell_(cxr::text::csvCell(text)) {}
    CsvValue(const char *text) : cell_(cxr::text::csvCell(text)) {}
    static CsvValue number(std::string digits) {
        CsvValue v("");
        v.cell_ = std::move(digits);
        return v;
    }
    const std::string &cell() const { return cell_; }

private:
    std::string cell_;
};

void printTotals(const cxr::index::TopTotals &t, std::FILE *out) {
    std::fprintf(out, "%lld crashes, %lld frames, %lld buckets, %lld damaged frames\n",
                 static_cast<long long>(t.crashes), static_cast<long long>(t.frames), static_cast<long long>(t.buckets),
                 static_cast<long long>(t.damaged));
}

void printJsonLine(const json &j, std::FILE *out) {
    const std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fprintf(out, "%s\n", line.c_str());
}

template <class Table>
void printJsonRows(const Table &table, const IdNames &names, bool merged, const std::string &crashDir, bool withStuck,
                   std::FILE *out) {
    for (const auto &r : table.rows) printJsonLine(rowJson(r, names, merged, crashDir), out);
    if (!withStuck) return;
    json stuck = json::array();
    for (const cxr::index::StuckFile &f : table.stuck)
        stuck.push_back({{"source", f.source}, {"path", f.path}, {"offset", f.offset}, {"reason", f.reason}});
    printJsonLine(json{{"stuck", stuck}}, out);
}

// Under the table: the files whose indexing stopped short, one a line.
void printStuck(const std::vector<cxr::index::StuckFile> &stuck, std::FILE *out) {
    if (stuck.empty()) return;
    std::fprintf(out, "\n%zu %s stopped short of the end; the rest waits for the next run:\n", stuck.size(),
                 stuck.size() == 1 ? "file" : "files");
    const std::size_t shown = std::min(stuck.size(), kStuckFilesShown);
    for (std::size_t i = 0; i < shown; ++i) {
        const cxr::index::StuckFile &f = stuck[i];
        std::fprintf(out, "  %s  %s  offset %lld: %s\n", oneLine(f.source).c_str(), oneLine(f.path).c_str(),
                     static_cast<long long>(f.offset), oneLine(f.reason).c_str());
    }
    if (shown < stuck.size()) std::fprintf(out, "  ... and %zu more\n", stuck.size() - shown);
}

std::string csvLine(const std::vector<CsvValue> &fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i].cell();
    return line;
}

}  // namespace

// The difference in percentage points, the shares, the kind and the
// value, one correlation a line.
void printCorrelations(const Figures &f, bool allTime, std::FILE *out) {
    if (!f.correlations) return;
    if (allTime && !f.correlations->empty()) std::fprintf(out, "      correlations, all time:\n");
    for (const cxr::index::Correlation &c : *f.correlations)
        std::fprintf(out, "      %+6.1f pp  %5.1f%% vs %5.1f%%  %-8s %s\n", 100 * c.difference, 100 * c.inRowShare,
                     100 * c.overallShare, c.kind.c_str(), oneLine(c.value).c_str());
}

std::string correlationsCell(const Figures &f) {
    std::string cell;
    if (!f.correlations) return cell;
    for (const cxr::index::Correlation &c : *f.correlations)
        cell += (cell.empty() ? "" : "; ") + c.kind + "=" + c.value + " " + fixed(c.inRowShare, 6) + "/" +
                fixed(c.overallShare, 6);
    return cell;
}

// A cell's width is the terminal columns of its text.
std::vector<std::string> columnLines(const std::vector<std::vector<std::string>> &cells, std::size_t firstText) {
    std::vector<std::string> lines;
    std::vector<std::size_t> width(cells.front().size(), 0);
    for (const auto &line : cells)
        for (std::size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], cxr::text::columns(line[i]));
    for (const auto &line : cells) {
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const std::string pad(width[i] - cxr::text::columns(line[i]), ' ');
            if (i > 0) text += "  ";
            if (i < firstText)
                text += pad + line[i];
            else
                text += i + 1 < line.size() ? line[i] + pad : line[i];
        }
        text.erase(text.find_last_not_of(' ') + 1);  // an empty top frame
        lines.push_back(std::move(text));
    }
    return lines;
}

void printColumns(const std::vector<std::vector<std::string>> &cells, std::size_t firstText, std::FILE *out) {
    for (const std::string &line : columnLines(cells, firstText)) std::fprintf(out, "%s\n", line.c_str());
}

std::vector<std::string> bucketTextHead() {
    return {"rank", "count", "share", "frames", "session", "version", "exception", "signature", "sample", "top frame"};
}

std::vector<std::string> bucketTextCells(const TopRow &r, const IdNames &names, const std::string &crashDir) {
    const Figures &f = r.figures;
    return {std::to_string(r.rank),
            std::to_string(f.count),
            fixed(100 * f.share, 1) + "%",
            std::to_string(f.frames),
            namedIdText(names, Kind::Session, r.sessionType),
            cxr::tree::versionText(r.version()),
            oneLine(f.codeName),
            cxr::tree::signatureText(r.signature),
            sampleText(f, crashDir),
            oneLine(topFrameText(f.stack))};
}

void printText(const cxr::index::TopTable &table, const IdNames &names, const std::string &crashDir, std::FILE *out) {
    printTotals(table.totals, out);
    std::vector<std::vector<std::string>> cells{bucketTextHead()};
    for (const TopRow &r : table.rows) cells.push_back(bucketTextCells(r, names, crashDir));
    const std::vector<std::string> lines = columnLines(cells, 4);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::fprintf(out, "%s\n", lines[i].c_str());
        if (i > 0) printCorrelations(table.rows[i - 1].figures, false, out);
    }
    printStuck(table.stuck, out);
}

std::vector<std::string> titleTextHead() {
    return {"rank",     "count", "share", "frames",    "delta",  "session",
            "versions", "",      "state", "exception", "sample", "title"};
}

std::vector<std::string> titleTextCells(const TitleRow &r, const IdNames &names, const std::string &crashDir) {
    const Figures &f = r.figures;
    const std::string first = firstVersionText(r), last = lastVersionText(r);
    const std::string versions = first == last ? first : first + "-" + last;
    return {std::to_string(r.rank),
            std::to_string(f.count),
            fixed(100 * f.share, 1) + "%",
            std::to_string(f.frames),
            deltaText(r.delta),
            sessionTypesText(names, r),
            versions,
            flagsText(r),
            cxr::triage::stateText(r.triage),
            oneLine(f.codeName),
            sampleText(f, crashDir),
            oneLine(r.title)};
}

void printTotalsLine(const cxr::index::TopTotals &totals, std::FILE *out) { printTotals(totals, out); }
void printStuckFiles(const std::vector<cxr::index::StuckFile> &stuck, std::FILE *out) { printStuck(stuck, out); }

void printRowsShown(const cxr::index::TitleTable &table, std::FILE *out) {
    if (static_cast<int64_t>(table.rows.size()) < table.rowsInSelection)
        std::fprintf(
            out, "%s\n",
            cxr::site::formatRowsShown(table.rows.size(), static_cast<uint64_t>(table.rowsInSelection)).c_str());
}

void printText(const cxr::index::TitleTable &table, const IdNames &names, const std::string &crashDir, std::FILE *out) {
    printTotals(table.totals, out);
    printRowsShown(table, out);
    std::vector<std::vector<std::string>> cells{titleTextHead()};
    for (const TitleRow &r : table.rows) cells.push_back(titleTextCells(r, names, crashDir));
    const std::vector<std::string> lines = columnLines(cells, 5);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::fprintf(out, "%s\n", lines[i].c_str());
        if (i > 0) printCorrelations(table.rows[i - 1].figures, false, out);
    }
    printStuck(table.stuck, out);
}

void printJson(const cxr::index::TopTable &table, const IdNames &names, const std::string &crashDir, bool withStuck,
               std::FILE *out) {
    printJsonRows(table, names, false, crashDir, withStuck, out);
}
void printJson(const cxr::index::TitleTable &table, const IdNames &names, const std::string &crashDir, bool withStuck,
               std::FILE *out) {
    printJsonRows(table, names, table.acrossSessions, crashDir, withStuck, out);
}

std::string bucketCsvHead() {
    return "rank,signature,session_type,version,count,frames,share,code,code_name,first_seen,last_seen,damaged,"
           "session_name";
}

std::string bucketCsvCells(const TopRow &r, const IdNames &names) {
    const Figures &f = r.figures;
    return csvLine({std::to_string(r.rank), cxr::tree::signatureText(r.signature), std::to_string(r.sessionType),
                    cxr::tree::versionText(r.version()), std::to_string(f.count), std::to_string(f.frames),
                    fixed(f.share, 6), std::to_string(f.code), f.codeName, seenText(f.firstSeen), seenText(f.lastSeen),
                    std::to_string(f.damaged), sessionNameCell(r.sessionType, names)});
}

nlohmann::ordered_json bucketRowJson(const TopRow &r, const IdNames &names, const std::string &crashDir) {
    return rowJson(r, names, crashDir);
}

void printCsv(const cxr::index::TopTable &table, const IdNames &names, std::FILE *out) {
    const bool correlations = withCorrelations(table.rows);
    std::fprintf(out, "%s%s\r\n", bucketCsvHead().c_str(), correlations ? ",correlations" : "");
    for (const TopRow &r : table.rows)
        std::fprintf(out, "%s%s\r\n", bucketCsvCells(r, names).c_str(),
                     correlations ? ("," + CsvValue(correlationsCell(r.figures)).cell()).c_str() : "");
}

std::string titleCsvHead(bool merged) {
    // A merged row's session types separated by spaces, their names by
    // semicolons.
    return std::string(merged ? "rank,title,session_types,first_version,last_version,new,gone,delta,count,frames,"
                                "share,code,code_name,first_seen,last_seen,damaged,session_names,"
                              : "rank,title,session_type,first_version,last_version,new,gone,delta,count,frames,"
                                "share,code,code_name,first_seen,last_seen,damaged,session_name,") +
           triageCsvHeads();
}

std::string titleCsvCells(const TitleRow &r, const IdNames &names, bool merged) {
    const Figures &f = r.figures;
    std::string sessions, sessionNames;
    for (const cxr::index::SessionCount &s : r.sessionTypes) {
        sessions += (sessions.empty() ? "" : " ") + std::to_string(s.sessionType);
        const std::string name = sessionNameCell(s.sessionType, names);
        if (!name.empty()) sessionNames += (sessionNames.empty() ? "" : "; ") + name;
    }
    if (!merged) {
        sessions = std::to_string(r.sessionType);
        sessionNames = sessionNameCell(r.sessionType, names);
    }
    std::vector<CsvValue> fields{std::to_string(r.rank),
                                 r.title,
                                 sessions,
                                 firstVersionText(r),
                                 lastVersionText(r),
                                 r.isNew ? "true" : "false",
                                 r.gone ? "true" : "false",
                                 CsvValue::number(r.delta ? fixed(*r.delta, 6) : ""),
                                 std::to_string(f.count),
                                 std::to_string(f.frames),
                                 fixed(f.share, 6),
                                 std::to_string(f.code),
                                 f.codeName,
                                 seenText(f.firstSeen),
                                 seenText(f.lastSeen),
                                 std::to_string(f.damaged),
                                 sessionNames};
    for (const std::string &text : triageCsvTexts(r.triage)) fields.emplace_back(text);
    return csvLine(fields);
}

nlohmann::ordered_json titleRowJson(const TitleRow &r, const IdNames &names, bool merged, const std::string &crashDir) {
    return rowJson(r, names, merged, crashDir);
}

void printCsv(const cxr::index::TitleTable &table, const IdNames &names, std::FILE *out) {
    const bool correlations = withCorrelations(table.rows);
    std::fprintf(out, "%s%s\r\n", titleCsvHead(table.acrossSessions).c_str(), correlations ? ",correlations" : "");
    for (const TitleRow &r : table.rows)
        std::fprintf(out, "%s%s\r\n", titleCsvCells(r, names, table.acrossSessions).c_str(),
                     correlations ? ("," + CsvValue(correlationsCell(r.figures)).cell()).c_str() : "");
}

}  // namespace cxr::tool
