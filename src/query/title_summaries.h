// The summaries of a selection's rows by title that a report shows beside
// its table: the rows regressed, those new in the newest version and, in
// a window of days, those that spike. Each is made of every row of the
// selection, not only of those the limit shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "query/title_groups.h"
#include "query/window_table.h"

namespace cxr::index {

// The rows of one summary, in rank order: the first few, and how many
// there are in all.
struct SummaryRows {
    std::vector<TitleRow> rows;
    int64_t total = 0;
};

struct TitleSummaries {
    SummaryRows regressed;  // triage state regressed
    SummaryRows newest;     // first seen in the newest version of the selection
    SummaryRows rising;     // spiking on the window's last day (a window's rows only)
};

// The summaries of `every` (every row of the selection, its triage set),
// each keeping its first `listed` rows. `window`, when given, holds the
// figures of a window's rows, one per row of `every`.
TitleSummaries summarizeTitles(const TitleTable &every, const std::vector<WindowFigures> *window, std::size_t listed);

}  // namespace cxr::index
