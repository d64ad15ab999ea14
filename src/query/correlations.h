// Correlations of a row: the attributes of crashes (a loaded module, a
// display adapter, an operating system, a platform, a language) whose share
// among the row's crashes differs most from their share among all crashes
// of the selection. Read from the sums by title (ingest/title_sums.h) for
// rows by title, from the counts of the files for rows by bucket.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "query/figures.h"
#include "query/title_groups.h"
#include "query/top_query.h"

namespace cxr::index {

// Attributes kept per row, and the crashes of the row an attribute needs.
inline constexpr std::size_t kCorrelationsShown = 10;
inline constexpr int64_t kCorrelationSupport = 5;

// Crashes per (kind, value): the kinds of file_counts (schema.h).
using AttributeCounts = std::map<std::pair<std::string, std::string>, int64_t>;

// The kCorrelationsShown attributes of inRow present in at least
// kCorrelationSupport of the row's crashes, by the absolute difference of
// their shares (compared exactly), then kind, then value. rowCrashes and
// allCrashes are the crashes the shares are of (none: no attribute).
std::vector<Correlation> correlate(const AttributeCounts &inRow, int64_t rowCrashes, const AttributeCounts &overall,
                                   int64_t allCrashes);

// The correlations of each row of the table, read for the selection it
// was read for; the module kind only when every file of the index has its
// module rows (modulesMissing is then 0, else the files without them).
struct CorrelationsRead {
    std::vector<std::vector<Correlation>> rows;  // one per row of the table
    int64_t modulesMissing = 0;
};
// The shares are of the rows' crashes and the table's totals, or with
// allTime (a table of a window: the attributes are kept of every day, not
// day by day) of every crash the index holds of each row and of the
// selection.
CorrelationsRead loadCorrelations(db::Database &db, const TopSelection &selection, const TitleTable &table,
                                  bool allTime = false);
// loadCorrelations put into the rows' figures; the files without module
// rows (CorrelationsRead::modulesMissing).
int64_t addCorrelations(db::Database &db, const TopSelection &selection, TitleTable &table, bool allTime = false);
// The same for rows by bucket, from the counts of their files, always of
// every crash the index holds of each bucket and of the selection.
int64_t addCorrelations(db::Database &db, const TopSelection &selection, std::vector<TopRow> &rows);

}  // namespace cxr::index
