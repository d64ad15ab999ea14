// The top crashers grouped by title: the buckets of one session type that
// share a title, across versions and signatures, make one row. Grouping
// only: title_table.h reads the buckets it groups.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "query/figures.h"
#include "query/top_query.h"
#include "tree/crash_tree.h"
#include "triage/triage_state.h"

namespace cxr::index {

// Crashes of a row in one version.
struct VersionCount {
    tree::Version version;
    int64_t count = 0;
};

// Crashes of a row in one session type.
struct SessionCount {
    uint16_t sessionType = 0;
    int64_t count = 0;
};

// One title's row: its buckets' figures summed, their breakdowns merged;
// the sample is the latest frame of the newest version, with its bucket's
// code and stack.
struct TitleRow {
    int64_t rank = 0;
    uint16_t sessionType = 0;  // 0 in a row merged over session types
    // Crashes per session type, ascending: the row's one session type, or
    // every session type a merged row has.
    std::vector<SessionCount> sessionTypes;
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
    triage::RowTriage triage;  // set by the reader of the triage records; open otherwise

    tree::Version firstVersion() const { return versions.front().version; }
    tree::Version lastVersion() const { return versions.back().version; }
};

struct TitleTable {
    TopTotals totals;
    std::vector<TitleRow> rows;
    int64_t rowsInSelection = 0;   // before the limit: rows.size() unless the limit cut rows
    bool acrossSessions = false;   // rows merged over session types
    std::vector<StuckFile> stuck;  // the buckets' (TopTable::stuck)
    // The selection's crashes per version, every session type and every
    // bucket counted (the rows past the limit too), in version order.
    std::vector<VersionCount> versions;
};

// Reads the details of buckets (loadDetails) before they make rows.
using DetailLoader = std::function<void(std::vector<TopRow> &)>;

// Groups every bucket of the selection (loadRanked without a limit, with
// titles) by session type and title, and keeps the first limit rows (0:
// all). A bucket without a title yet is grouped under its top frame's
// text, as a title made without rules reads. Only the buckets of the rows
// kept go through loadDetails, when given; without it the buckets'
// details must be there already. The rows hidden says are left out
// before the limit counts. acrossSessions groups by title alone: a
// row's new, gone and delta are then against every session type's crashes
// per version.
TitleTable groupByTitle(const TopTable &buckets, int64_t limit, const DetailLoader &loadDetails = nullptr,
                        const TitleFilter &hidden = nullptr, bool acrossSessions = false);

// The pieces of a title's row, shared with the reader of the sums by title
// (title_table.h), which gathers a row's buckets otherwise. Sums that do
// not fit in 64 bits throw DamagedIndexError (ingest/index_checks.h).

// A title's place in the ranking.
struct TitleRank {
    uint16_t session = 0;
    std::string title;
    int64_t count = 0;
};
// Ranks by crashes, then title (byte by byte), then session type, leaves
// out the titles hidden says (when given; asked without a session type for
// rows merged over session types), and keeps the first limit (0: all).
// Returns the rows there were before the limit.
int64_t rankTitles(std::vector<TitleRank> &titles, int64_t limit, const TitleFilter &hidden = nullptr,
                   bool acrossSessions = false);

// part of whole, 0 to 1; 0 for nothing.
double shareOf(int64_t part, int64_t whole);

// Orders a title's buckets oldest first: by first seen (never seen last),
// then version, then signature, then session type (of a merged row).
void sortOldestFirst(std::vector<const TopRow *> &buckets);
// Of the buckets of that version that have a latest frame, the one seen
// last (ties: the later one in oldestFirst); none when none has.
const TopRow *latestOfVersion(const std::vector<const TopRow *> &oldestFirst, tree::Version version);
// The bucket of a row's sample: latestOfVersion of the row's newest
// version, else the last of oldestFirst (which must not be empty).
const TopRow *sampleBucket(const std::vector<const TopRow *> &oldestFirst, tree::Version last);
// The row's versions, new, gone and delta from its crashes per version
// and those of its session type in the selection (neither empty).
void setVersionFigures(TitleRow &row, const std::map<tree::Version, int64_t> &versions,
                       const std::map<tree::Version, int64_t> &versionTotals);

}  // namespace cxr::index
