// The top crashers grouped by title: the buckets of one session type that
// share a title, across versions and signatures, make one row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "query/top_query.h"

namespace cxr::index {

// Crashes of a row in one version.
struct VersionCount {
    uint16_t major = 0, minor = 0;
    int64_t count = 0;
    std::string text() const;  // "M.N"
};

// One title's row: its buckets' figures summed, their breakdowns merged.
struct TitleRow {
    int64_t rank = 0;
    uint16_t sessionType = 0;
    std::string title;
    std::vector<std::string> signatures;  // "XXXX-XXXX", sorted
    std::vector<VersionCount> versions;   // in version order, numeric
    bool isNew = false;  // first seen in the newest version of the selection
    bool gone = false;   // seen before, but not in the newest version
    // Change of the row's share of its version's crashes, in percentage
    // points, from the previous version of the selection to the newest;
    // none when the selection has fewer than two versions.
    std::optional<double> delta;
    int64_t count = 0, frames = 0, damaged = 0;
    double share = 0;  // of the selection's crashes, 0 to 1
    uint32_t code = 0;  // of the sample's bucket
    std::string codeName;
    std::optional<int64_t> firstSeen, lastSeen;
    std::vector<NamedCount> codes, platforms, languages, adapters, systems;
    std::vector<std::string> comments;  // at most kCommentsKept
    std::optional<FramePlace> sample;   // the latest frame of the newest version
    std::vector<cxr::StackFrame> stack; // the sample bucket's first stack

    std::string firstVersion() const;
    std::string lastVersion() const;
};

struct TitleTable {
    TopTotals totals;
    std::vector<TitleRow> rows;
};

// Reads the details of buckets (loadDetails) before they make rows.
using DetailLoader = std::function<void(std::vector<TopRow> &)>;

// Groups every bucket of the selection (loadRanked without a limit, with
// titles) by session type and title, and keeps the first limit rows (0:
// all). Only the buckets of the rows kept go through loadDetails, when
// given; without it the buckets' details must be there already.
TitleTable groupByTitle(const TopTable &buckets, int64_t limit, const DetailLoader &loadDetails = nullptr);

}  // namespace cxr::index
