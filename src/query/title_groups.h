// The top crashers grouped by title: the buckets of one session type that
// share a title, across versions and signatures, make one row. Grouping
// only: title_table.h reads the buckets it groups.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "query/figures.h"
#include "query/top_query.h"
#include "tree/crash_tree.h"

namespace cxr::index {

// Crashes of a row in one version.
struct VersionCount {
    tree::Version version;
    int64_t count = 0;
};

// One title's row: its buckets' figures summed, their breakdowns merged;
// the sample is the latest frame of the newest version, with its bucket's
// code and stack.
struct TitleRow {
    int64_t rank = 0;
    uint16_t sessionType = 0;
    std::string title;
    std::vector<uint32_t> signatures;    // in the order of their texts
    std::vector<VersionCount> versions;  // in version order, at least one
    bool isNew = false;                  // first seen in the newest version of the selection
    bool gone = false;                   // seen before, but not in the newest version
    // Change of the row's share of its version's crashes, in percentage
    // points, from the previous version of the selection to the newest;
    // none when the selection has fewer than two versions.
    std::optional<double> delta;
    Figures figures;

    tree::Version firstVersion() const { return versions.front().version; }
    tree::Version lastVersion() const { return versions.back().version; }
};

struct TitleTable {
    TopTotals totals;
    std::vector<TitleRow> rows;
    std::vector<StuckFile> stuck;  // the buckets' (TopTable::stuck)
};

// Reads the details of buckets (loadDetails) before they make rows.
using DetailLoader = std::function<void(std::vector<TopRow> &)>;

// Groups every bucket of the selection (loadRanked without a limit, with
// titles) by session type and title, and keeps the first limit rows (0:
// all). A bucket without a title yet is grouped under its top frame's
// text, as a title made without rules reads. Only the buckets of the rows
// kept go through loadDetails, when given; without it the buckets'
// details must be there already.
TitleTable groupByTitle(const TopTable &buckets, int64_t limit, const DetailLoader &loadDetails = nullptr);

}  // namespace cxr::index
