#include "cxrtop/window_output.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "cxrtop/top_output.h"
#include "site/number_format.h"
#include "text/csv_cell.h"
#include "text/time_parse.h"

namespace cxr::tool {
namespace {

using json = nlohmann::ordered_json;
using cxr::index::WindowFigures;

const char *const kBlocks[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

json optionalJson(const std::optional<int64_t> &v) { return v ? json(*v) : json(nullptr); }
std::string optionalCell(const std::optional<int64_t> &v) { return v ? std::to_string(*v) : std::string(); }

std::string moveText(const WindowFigures &f) {
    if (!f.rankChange) return "new";
    if (*f.rankChange == 0) return "=";
    return (*f.rankChange > 0 ? "+" : "") + std::to_string(*f.rankChange);
}

std::string windowFlags(const WindowFigures &f) {
    std::string text = f.newInWindow ? "new" : "";
    if (f.spike) text += text.empty() ? "spike" : " spike";
    return text;
}

}  // namespace

std::string windowText(const cxr::index::TimeWindow &w) {
    const std::string days = std::to_string(w.days()) + (w.days() == 1 ? " day" : " days");
    std::string text = "crashes of " + text::dayText(w.firstDay) +
                       (w.days() > 1 ? " to " + text::dayText(w.endDay - 1) : std::string()) + " (" + days + ")";
    if (w.compare) text += ", compared with the " + days + " before";
    if (w.spiking) text += ", spiking on " + text::dayText(w.endDay - 1);
    return text;
}

std::string trendText(const std::vector<int64_t> &counts) {
    const int64_t most = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    std::string text;
    for (const int64_t c : counts) {
        // 0 is the lowest block; any crash at least the next one.
        const int64_t level = c <= 0 ? 0 : 1 + static_cast<int64_t>((static_cast<long double>(c) * 7 - 1) / most);
        text += kBlocks[std::clamp<int64_t>(level, 0, 7)];
    }
    return text;
}

namespace {

// The members of a row's JSON object that the index keeps of every day,
// not day by day: in a window they are under "all_time".
const char *const kAllTimeMembers[] = {"code",           "code_name", "first_seen",     "last_seen", "platforms",
                                       "platform_names", "languages", "language_names", "adapters",  "systems",
                                       "comments",       "sample",    "stack",          "samples",   "correlations"};
// The CSV columns of the same figures, and the text table's.
const char *const kAllTimeCsv[] = {"code", "code_name", "first_seen", "last_seen", "correlations"};
const char *const kAllTimeText[] = {"exception", "sample", "top frame"};

json windowJson(json j, const cxr::index::TimeWindow &window, const WindowFigures &f) {
    json all = json::object();
    for (const char *member : kAllTimeMembers) {
        if (!j.contains(member)) continue;
        all[member] = j[member];
        j.erase(member);
    }
    json daily = json::array();
    for (std::size_t d = 0; d < f.daily.size(); ++d)
        daily.push_back({{"date", text::dayText(window.firstDay + static_cast<int64_t>(d))}, {"count", f.daily[d]}});
    j["daily"] = std::move(daily);
    j["new_in_window"] = f.newInWindow;
    j["spike"] = f.spike ? json{{"day", text::dayText(f.spike->day)},
                                {"count", f.spike->count},
                                {"baseline", f.spike->baseline},
                                {"factor", f.spike->factor ? json(*f.spike->factor) : json(nullptr)}}
                         : json(nullptr);
    if (window.compare) {
        j["previous_count"] = f.previousCount;
        j["previous_rank"] = optionalJson(f.previousRank);
        j["rank_change"] = optionalJson(f.rankChange);
    }
    j["all_time"] = std::move(all);
    return j;
}

void printJsonLine(const json &j, std::FILE *out) {
    std::fprintf(out, "%s\n", j.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
}

void printStuckJson(const std::vector<cxr::index::StuckFile> &stuckFiles, std::FILE *out) {
    json stuck = json::array();
    for (const cxr::index::StuckFile &s : stuckFiles)
        stuck.push_back({{"source", s.source}, {"path", s.path}, {"offset", s.offset}, {"reason", s.reason}});
    printJsonLine(json{{"stuck", stuck}}, out);
}

// The heads of the row's own columns, those of every day named so.
std::vector<std::string> allTimeHeads(std::vector<std::string> heads) {
    for (std::string &h : heads)
        for (const char *name : kAllTimeText)
            if (h == name) h += " (all time)";
    return heads;
}

// A CSV header of a row's own columns, those of every day named all_time_.
std::string allTimeCsvHead(const std::string &head) {
    std::string out, column;
    for (std::size_t at = 0; at <= head.size(); ++at) {
        if (at < head.size() && head[at] != ',') {
            column += head[at];
            continue;
        }
        for (const char *name : kAllTimeCsv)
            if (column == name) column = "all_time_" + column;
        out += (out.empty() ? "" : ",") + column;
        column.clear();
    }
    return out;
}

// The lines of a window's text table: the row's own cells with the
// window's, after the first `numbers` of them (with compare) and before the
// last.
template <class Rows, class Cells>
void printWindowText(const Rows &rows, const std::vector<WindowFigures> &figures, bool compare,
                     std::vector<std::string> head, std::size_t numbers, Cells &&cellsOf, std::FILE *out) {
    auto widen = [&](std::vector<std::string> cells, std::vector<std::string> previous,
                     std::vector<std::string> window) {
        if (compare) cells.insert(cells.begin() + static_cast<long>(numbers), previous.begin(), previous.end());
        cells.insert(cells.end() - 1, window.begin(), window.end());
        return cells;
    };
    std::vector<std::vector<std::string>> cells{
        widen(allTimeHeads(std::move(head)), {"previous", "move"}, {"window", "trend"})};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const WindowFigures &f = figures[i];
        const std::size_t shown = std::min(f.daily.size(), kTrendDays);
        const std::vector<int64_t> last(f.daily.end() - static_cast<long>(shown), f.daily.end());
        cells.push_back(
            widen(cellsOf(rows[i]), {std::to_string(f.previousCount), moveText(f)}, {windowFlags(f), trendText(last)}));
    }
    const std::vector<std::string> lines = columnLines(cells, numbers + (compare ? 2 : 0));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::fprintf(out, "%s\n", lines[i].c_str());
        if (i > 0) printCorrelations(rows[i - 1].figures, true, out);
    }
}

std::string windowCsvHead(const std::string &rowHead, bool compare, bool correlations) {
    std::string head = allTimeCsvHead(rowHead) + ",new_in_window,spike_count";
    if (compare) head += ",previous_count,previous_rank,rank_change";
    if (correlations) head += ",all_time_correlations";
    return head;
}

template <class Row>
std::string windowCsvCells(const std::string &rowCells, const Row &row, const WindowFigures &f, bool compare,
                           bool correlations) {
    std::string line = rowCells;
    line += f.newInWindow ? ",true," : ",false,";
    line += f.spike ? std::to_string(f.spike->count) : std::string();
    if (compare)
        line += "," + std::to_string(f.previousCount) + "," + optionalCell(f.previousRank) + "," +
                optionalCell(f.rankChange);
    if (correlations) line += "," + text::csvCell(correlationsCell(row.figures));
    return line;
}

}  // namespace

void printText(const cxr::index::WindowTable &table, const cxr::names::IdNames &names, const std::string &crashDir,
               std::FILE *out) {
    printTotalsLine(table.table.totals, out);
    printRowsShown(table.table, out);
    // The window's previous and move after delta (the fifth cell).
    printWindowText(
        table.table.rows, table.rows, table.window.compare, titleTextHead(), 5,
        [&](const cxr::index::TitleRow &r) { return titleTextCells(r, names, crashDir); }, out);
    printStuckFiles(table.table.stuck, out);
}

void printJson(const cxr::index::WindowTable &table, const cxr::names::IdNames &names, const std::string &crashDir,
               bool withStuck, std::FILE *out) {
    for (std::size_t i = 0; i < table.table.rows.size(); ++i)
        printJsonLine(windowJson(titleRowJson(table.table.rows[i], names, table.table.acrossSessions, crashDir),
                                 table.window, table.rows[i]),
                      out);
    if (withStuck) printStuckJson(table.table.stuck, out);
}

void printCsv(const cxr::index::WindowTable &table, const cxr::names::IdNames &names, std::FILE *out) {
    const bool compare = table.window.compare, merged = table.table.acrossSessions;
    const bool correlations = withCorrelations(table.table.rows);
    std::fprintf(out, "%s\r\n", windowCsvHead(titleCsvHead(merged), compare, correlations).c_str());
    for (std::size_t i = 0; i < table.table.rows.size(); ++i) {
        const cxr::index::TitleRow &r = table.table.rows[i];
        std::fprintf(out, "%s\r\n",
                     windowCsvCells(titleCsvCells(r, names, merged), r, table.rows[i], compare, correlations).c_str());
    }
}

void printText(const cxr::index::WindowBuckets &table, const cxr::names::IdNames &names, const std::string &crashDir,
               std::FILE *out) {
    printTotalsLine(table.table.totals, out);
    if (static_cast<int64_t>(table.table.rows.size()) < table.rowsInSelection)
        std::fprintf(
            out, "%s\n",
            cxr::site::formatRowsShown(table.table.rows.size(), static_cast<uint64_t>(table.rowsInSelection)).c_str());
    // The window's previous and move after frames (the fourth cell).
    printWindowText(
        table.table.rows, table.rows, table.window.compare, bucketTextHead(), 4,
        [&](const cxr::index::TopRow &r) { return bucketTextCells(r, names, crashDir); }, out);
    printStuckFiles(table.table.stuck, out);
}

void printJson(const cxr::index::WindowBuckets &table, const cxr::names::IdNames &names, const std::string &crashDir,
               bool withStuck, std::FILE *out) {
    for (std::size_t i = 0; i < table.table.rows.size(); ++i)
        printJsonLine(windowJson(bucketRowJson(table.table.rows[i], names, crashDir), table.window, table.rows[i]),
                      out);
    if (withStuck) printStuckJson(table.table.stuck, out);
}

void printCsv(const cxr::index::WindowBuckets &table, const cxr::names::IdNames &names, std::FILE *out) {
    const bool compare = table.window.compare;
    const bool correlations = withCorrelations(table.table.rows);
    std::fprintf(out, "%s\r\n", windowCsvHead(bucketCsvHead(), compare, correlations).c_str());
    for (std::size_t i = 0; i < table.table.rows.size(); ++i) {
        const cxr::index::TopRow &r = table.table.rows[i];
        std::fprintf(out, "%s\r\n",
                     windowCsvCells(bucketCsvCells(r, names), r, table.rows[i], compare, correlations).c_str());
    }
}

}  // namespace cxr::tool
