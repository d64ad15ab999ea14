// The sums of a selection by title that rank the rows by title and give
// them their crashes, frames and versions: read from the index's sums by
// title (title_table.h), or made for a window of days from the history of
// crashes (window_table.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "query/top_query.h"
#include "tree/crash_tree.h"

namespace cxr::index {

using TitleKey = std::pair<uint16_t, std::string>;  // session type, title

struct TitleSums {
    int64_t crashes = 0, frames = 0, damaged = 0;
    std::map<tree::Version, int64_t> versions;  // crashes
};

struct SelectionSums {
    TopTotals totals;
    std::map<TitleKey, TitleSums> titles;
    std::map<uint16_t, std::map<tree::Version, int64_t>> versionTotals;  // crashes per session type and version
    std::map<tree::Version, int64_t> perVersion;                         // crashes per version
};

}  // namespace cxr::index
