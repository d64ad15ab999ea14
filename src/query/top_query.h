// The top crashers: the buckets of the index (a session type, version and
// signature, summed over their files) ranked by their crash count, loaded
// into plain rows for the printers. Formatting the rows is the programs'.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "query/figures.h"
#include "tree/crash_tree.h"

namespace cxr::index {

// Whether a row by title is left out: given its session type (none for a
// row merged over session types) and its title.
using TitleFilter = std::function<bool(std::optional<uint16_t> session, const std::string &title)>;

struct TopSelection {
    std::optional<std::string> source;  // one crash tree; all of them when unset
    std::optional<uint16_t> session;
    std::optional<tree::Version> version;
    int64_t limit = 20;  // 0: every bucket
    // Rows by title left out before the limit counts (cxrtop --state);
    // none when unset.
    TitleFilter hiddenTitle;
    // Rows by title: one row per title over every session type selected,
    // instead of one per session type and title.
    bool acrossSessions = false;
};

// One bucket: its key, its figures (sample: its first frame) and where
// its latest frame lies.
struct TopRow {
    int64_t rank = 0;
    uint16_t sessionType = 0, major = 0, minor = 0;
    uint32_t signature = 0;
    Figures figures;
    std::optional<FramePlace> latest;
    std::optional<std::string> title;

    tree::Version version() const { return {major, minor}; }  // the key's version
};

// damaged: the frames that did not decode and the files whose indexing
// stopped at a malformed frame header (everything behind that header is
// unread).
struct TopTotals {
    int64_t crashes = 0, frames = 0, buckets = 0, damaged = 0;
};

// A file whose indexing stopped short of its end: where and why.
struct StuckFile {
    std::string source, path;
    int64_t offset = 0;
    std::string reason;
};

struct TopTable {
    TopTotals totals;
    std::vector<TopRow> rows;
    std::vector<StuckFile> stuck;  // the selection's, by source and path
};

// The first selection.limit rows of the selection with their details.
TopTable loadTop(db::Database &db, const TopSelection &selection);

// The selection's files whose indexing stopped short, by source and path.
std::vector<StuckFile> loadStuck(db::Database &db, const TopSelection &selection);
// Those of them stopped at a malformed frame header: each counts as one
// damaged frame in the totals (every crash behind it is unread).
int64_t badHeaders(const std::vector<StuckFile> &stuck);

// The readers check every count and time they read: a count below 0,
// counts whose sum is past 64 bits and a time outside the years 1970 to
// 9999 throw DamagedIndexError (ingest/index_checks.h), never reach a row.
//
// loadTop in steps: the ranked rows with their sums and stuck files, without details
// (breakdowns, comments, sample, latest frame, stack, code) or titles;
// then the details, or the titles, of some of them.
TopTable loadRanked(db::Database &db, const TopSelection &selection);
void loadDetails(db::Database &db, const TopSelection &selection, std::vector<TopRow> &rows);
void loadTitles(db::Database &db, const TopSelection &selection, std::vector<TopRow> &rows);

// Whether the selection (its limit aside) holds any file of the index.
bool selectsAny(db::Database &db, const TopSelection &selection);

// What an index holds to select by, each sorted.
struct IndexContents {
    std::vector<std::string> sources;
    std::vector<uint16_t> sessions;
    std::vector<tree::Version> versions;
};
IndexContents indexContents(db::Database &db);

}  // namespace cxr::index
