// The rows of a window of days (query/window_table.h), by title or by
// bucket, as text, JSON Lines or CSV: the rows' own output with the
// window's members. The figures the index keeps of every day only, not
// day by day (code and exception, first and last seen, breakdowns,
// comments, sample, samples, stack, correlations), are named so: in JSON
// under the member "all_time", in CSV as all_time_ columns, in the text
// table under heads that say "(all time)".
//
//   text  after "delta", with compare, "previous" (crashes in the
//         previous window) and "move" (places climbed: +N, -N, = or new);
//         before the title, "window" ("new" for a row first seen in the
//         window, "spike" for one that spikes) and "trend", the last
//         kTrendDays days of the window, one block a day (▁ for none, ▂
//         to █ for a share of the row's most crashes on one of those days).
//   JSON  daily [{"date", "count"}], new_in_window, spike (null or
//         {"day", "count", "baseline", "factor"}), and with compare
//         previous_count, previous_rank and rank_change.
//   CSV   new_in_window, spike_count (empty without a spike), and with
//         compare previous_count, previous_rank and rank_change.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "names/id_names.h"
#include "query/window_table.h"

namespace cxr::tool {

inline constexpr std::size_t kTrendDays = 14;

// The window in words, for the site: "crashes of 2026-12-10 to 2026-12-16
// (7 days), compared with the 7 days before", "spiking on 2026-12-16".
std::string windowText(const cxr::index::TimeWindow &window);

// The blocks of a trend: one per count, scaled to the largest.
std::string trendText(const std::vector<int64_t> &counts);

// A row's sample as the argument that gives cxrdump that frame (top_output.h).
void printText(const cxr::index::WindowTable &table, const cxr::names::IdNames &names, const std::string &crashDir,
               std::FILE *out);
void printJson(const cxr::index::WindowTable &table, const cxr::names::IdNames &names, const std::string &crashDir,
               bool withStuck, std::FILE *out);
void printCsv(const cxr::index::WindowTable &table, const cxr::names::IdNames &names, std::FILE *out);
void printText(const cxr::index::WindowBuckets &table, const cxr::names::IdNames &names, const std::string &crashDir,
               std::FILE *out);
void printJson(const cxr::index::WindowBuckets &table, const cxr::names::IdNames &names, const std::string &crashDir,
               bool withStuck, std::FILE *out);
void printCsv(const cxr::index::WindowBuckets &table, const cxr::names::IdNames &names, std::FILE *out);

}  // namespace cxr::tool
