#include "cxrtop/window_output.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "cxrtop/row_columns.h"
#include "cxrtop/top_output.h"
#include "site/number_format.h"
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

// The window's members after the row's own, those kept of every day last,
// under "all_time".
json windowJson(json j, const cxr::index::TimeWindow &window, const WindowFigures &f) {
    json all = std::move(j["all_time"]);
    j.erase("all_time");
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

template <class Row>
void printWindowJson(const std::vector<Row> &rows, const std::vector<WindowFigures> &figures,
                     const cxr::index::TimeWindow &window, const std::vector<cxr::index::StuckFile> &stuckFiles,
                     const std::vector<Column<Row>> &columns, const CellContext &ctx, bool withStuck, std::FILE *out) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        printJsonLine(windowJson(rowObject(columns, rows[i], ctx, true), window, figures[i]), out);
    if (!withStuck) return;
    json stuck = json::array();
    for (const cxr::index::StuckFile &s : stuckFiles)
        stuck.push_back({{"source", s.source}, {"path", s.path}, {"offset", s.offset}, {"reason", s.reason}});
    printJsonLine(json{{"stuck", stuck}}, out);
}

// The lines of a window's text table: the row's own columns (those kept of
// every day named so), with compare the window's previous and move after
// the row's numbers, and its window and trend before the last column.
template <class Row>
void printWindowText(const std::vector<Row> &rows, const std::vector<WindowFigures> &figures, bool compare,
                     const std::vector<Column<Row>> &all, const CellContext &ctx, std::FILE *out) {
    const auto columns = textColumns(all, ctx.merged);
    const std::size_t numbers = leadingRight(textAligns(columns));
    auto widen = [&](std::vector<std::string> cells, std::vector<std::string> previous,
                     std::vector<std::string> window) {
        if (compare) cells.insert(cells.begin() + static_cast<long>(numbers), previous.begin(), previous.end());
        cells.insert(cells.end() - 1, window.begin(), window.end());
        return cells;
    };
    std::vector<std::vector<std::string>> cells{
        widen(textHeads(columns, true), {"previous", "move"}, {"window", "trend"})};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const WindowFigures &f = figures[i];
        const std::size_t shown = std::min(f.daily.size(), kTrendDays);
        const std::vector<int64_t> last(f.daily.end() - static_cast<long>(shown), f.daily.end());
        cells.push_back(widen(textCells(columns, rows[i], ctx), {std::to_string(f.previousCount), moveText(f)},
                              {windowFlags(f), trendText(last)}));
    }
    const std::vector<std::string> lines = columnLines(cells, numbers + (compare ? 2 : 0));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::fprintf(out, "%s\n", lines[i].c_str());
        if (i > 0) printCorrelations(rows[i - 1].figures, true, out);
    }
}

// The row's own columns (those kept of every day named all_time_), then
// the window's.
template <class Row>
void printWindowCsv(const std::vector<Row> &rows, const std::vector<WindowFigures> &figures, bool compare,
                    const std::vector<Column<Row>> &all, const CellContext &ctx, std::FILE *out) {
    const auto columns = csvColumns(all, ctx.merged, anyOptional(all, rows));
    std::fprintf(out, "%s,new_in_window,spike_count%s\r\n", csvHead(columns, true).c_str(),
                 compare ? ",previous_count,previous_rank,rank_change" : "");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const WindowFigures &f = figures[i];
        std::string line = csvLine(columns, rows[i], ctx);
        line += f.newInWindow ? ",true," : ",false,";
        if (f.spike) line += std::to_string(f.spike->count);
        if (compare) {
            line += ',';
            line += std::to_string(f.previousCount);
            line += ',';
            line += optionalCell(f.previousRank);
            line += ',';
            line += optionalCell(f.rankChange);
        }
        std::fprintf(out, "%s\r\n", line.c_str());
    }
}

}  // namespace

void printText(const cxr::index::WindowTable &table, const cxr::names::IdNames &names, const std::string &crashDir,
               std::FILE *out) {
    printTotalsLine(table.table.totals, out);
    printRowsShown(table.table, out);
    printWindowText(table.table.rows, table.rows, table.window.compare, titleColumns(),
                    {names, crashDir, table.table.acrossSessions}, out);
    printStuckFiles(table.table.stuck, out);
}

void printJson(const cxr::index::WindowTable &table, const cxr::names::IdNames &names, const std::string &crashDir,
               bool withStuck, std::FILE *out) {
    printWindowJson(table.table.rows, table.rows, table.window, table.table.stuck, titleColumns(),
                    {names, crashDir, table.table.acrossSessions}, withStuck, out);
}

void printCsv(const cxr::index::WindowTable &table, const cxr::names::IdNames &names, std::FILE *out) {
    printWindowCsv(table.table.rows, table.rows, table.window.compare, titleColumns(),
                   {names, std::string(), table.table.acrossSessions}, out);
}

void printText(const cxr::index::WindowBuckets &table, const cxr::names::IdNames &names, const std::string &crashDir,
               std::FILE *out) {
    printTotalsLine(table.table.totals, out);
    if (static_cast<int64_t>(table.table.rows.size()) < table.rowsInSelection)
        std::fprintf(
            out, "%s\n",
            cxr::site::formatRowsShown(table.table.rows.size(), static_cast<uint64_t>(table.rowsInSelection)).c_str());
    printWindowText(table.table.rows, table.rows, table.window.compare, bucketColumns(), {names, crashDir, false}, out);
    printStuckFiles(table.table.stuck, out);
}

void printJson(const cxr::index::WindowBuckets &table, const cxr::names::IdNames &names, const std::string &crashDir,
               bool withStuck, std::FILE *out) {
    printWindowJson(table.table.rows, table.rows, table.window, table.table.stuck, bucketColumns(),
                    {names, crashDir, false}, withStuck, out);
}

void printCsv(const cxr::index::WindowBuckets &table, const cxr::names::IdNames &names, std::FILE *out) {
    printWindowCsv(table.table.rows, table.rows, table.window.compare, bucketColumns(), {names, std::string(), false},
                   out);
}

}  // namespace cxr::tool
