#include "cxrtop/window_output.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "cxrtop/top_output.h"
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

void printText(const cxr::index::WindowTable &table, const cxr::names::IdNames &names, const std::string &crashDir,
               std::FILE *out) {
    printTotalsLine(table.table.totals, out);
    printRowsShown(table.table, out);
    const bool compare = table.window.compare;
    auto widen = [&](std::vector<std::string> cells, std::vector<std::string> previous,
                     std::vector<std::string> window) {
        // After delta (the fifth cell), before the title (the last).
        if (compare) cells.insert(cells.begin() + 5, previous.begin(), previous.end());
        cells.insert(cells.end() - 1, window.begin(), window.end());
        return cells;
    };
    std::vector<std::vector<std::string>> cells{widen(titleTextHead(), {"previous", "move"}, {"window", "trend"})};
    for (std::size_t i = 0; i < table.table.rows.size(); ++i) {
        const WindowFigures &f = table.rows[i];
        const std::size_t shown = std::min(f.daily.size(), kTrendDays);
        const std::vector<int64_t> last(f.daily.end() - static_cast<long>(shown), f.daily.end());
        cells.push_back(widen(titleTextCells(table.table.rows[i], names, crashDir),
                              {std::to_string(f.previousCount), moveText(f)}, {windowFlags(f), trendText(last)}));
    }
    printColumns(cells, compare ? 7 : 5, out);
    printStuckFiles(table.table.stuck, out);
}

void printJson(const cxr::index::WindowTable &table, const cxr::names::IdNames &names, const std::string &crashDir,
               bool withStuck, std::FILE *out) {
    for (std::size_t i = 0; i < table.table.rows.size(); ++i) {
        const WindowFigures &f = table.rows[i];
        json j = titleRowJson(table.table.rows[i], names, false, crashDir);
        json daily = json::array();
        for (std::size_t d = 0; d < f.daily.size(); ++d)
            daily.push_back(
                {{"date", text::dayText(table.window.firstDay + static_cast<int64_t>(d))}, {"count", f.daily[d]}});
        j["daily"] = std::move(daily);
        j["new_in_window"] = f.newInWindow;
        j["spike"] = f.spike ? json{{"day", text::dayText(f.spike->day)},
                                    {"count", f.spike->count},
                                    {"baseline", f.spike->baseline},
                                    {"factor", f.spike->factor ? json(*f.spike->factor) : json(nullptr)}}
                             : json(nullptr);
        if (table.window.compare) {
            j["previous_count"] = f.previousCount;
            j["previous_rank"] = optionalJson(f.previousRank);
            j["rank_change"] = optionalJson(f.rankChange);
        }
        std::fprintf(out, "%s\n", j.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    }
    if (!withStuck) return;
    json stuck = json::array();
    for (const cxr::index::StuckFile &s : table.table.stuck)
        stuck.push_back({{"source", s.source}, {"path", s.path}, {"offset", s.offset}, {"reason", s.reason}});
    std::fprintf(out, "%s\n", json{{"stuck", stuck}}.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
}

void printCsv(const cxr::index::WindowTable &table, const cxr::names::IdNames &names, std::FILE *out) {
    const bool compare = table.window.compare;
    std::fprintf(out, "%s,new_in_window,spike_count%s\r\n", titleCsvHead(false).c_str(),
                 compare ? ",previous_count,previous_rank,rank_change" : "");
    for (std::size_t i = 0; i < table.table.rows.size(); ++i) {
        const WindowFigures &f = table.rows[i];
        std::string line = titleCsvCells(table.table.rows[i], names, false) + (f.newInWindow ? ",true," : ",false,") +
                           (f.spike ? std::to_string(f.spike->count) : "");
        if (compare)
            line += "," + std::to_string(f.previousCount) + "," + optionalCell(f.previousRank) + "," +
                    optionalCell(f.rankChange);
        std::fprintf(out, "%s\r\n", line.c_str());
    }
}

}  // namespace cxr::tool
