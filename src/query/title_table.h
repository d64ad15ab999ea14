// Reading the rows by title of a selection from the index. While every
// bucket has its title, the sums by title (ingest/title_sums.h) rank the
// titles and give each row its sums and versions, and only the buckets of
// the rows shown are read, and of those only what the detail asked for
// needs; a bucket without a title yet (an index in the middle of a
// cxrindex run) sends the reader back to every bucket of the selection,
// grouped (title_groups.h). Both give the same rows.
#pragma once

#include <optional>
#include <vector>

#include "db/database.h"
#include "query/selection_sums.h"
#include "query/title_groups.h"
#include "query/top_query.h"

namespace cxr::index {

// How much of each row is read.
enum class TitleDetail {
    // What cxrtop's text table shows: rank, title, session type, sums and
    // share, versions, new, gone and delta, and the sample's code and
    // place; no signatures, first or last seen, breakdowns, comments or
    // stack (empty in the rows).
    Table,
    // Every member of a TitleRow.
    Full,
    // What ranks and sums the rows alone: rank, title, session types, sums
    // and share, versions, new, gone and delta (and a window's days and
    // spikes, not whether a row was first seen in it); no bucket is read,
    // no sample either: what summaries of every row need.
    Sums,
};

// The rows by title of the selection; the limit counts rows, not buckets.
// The totals, stuck files and crashes per version are the selection's.
// Throws DbError; DamagedIndexError (ingest/index_checks.h) for a count or
// a time that cannot be right.
TitleTable loadTitleTable(db::Database &db, const TopSelection &selection, TitleDetail detail = TitleDetail::Full);

// Whether every bucket has its title (none is waiting for the end of a
// cxrindex run): what loadTitleTableOf needs.
bool titlesComplete(db::Database &db);

// The rows by title ranked and summed by the sums given (a window's,
// window_table.h, or a view's, selection_views.h) rather than the index's
// sums by title; their other members (sample, breakdowns, first and last
// seen) are of every crash of the selection. Every bucket must have its
// title (titlesComplete). The selection's stuck files are read unless
// given.
TitleTable loadTitleTableOf(db::Database &db, const TopSelection &selection, SelectionSums sums, TitleDetail detail,
                            std::optional<std::vector<StuckFile>> stuck = std::nullopt);

// The same rows made from every bucket of the selection (loadRanked, then
// the details of the buckets of the rows shown), every member read: what
// loadTitleTable reads while a bucket has no title.
TitleTable loadTitleTableFromBuckets(db::Database &db, const TopSelection &selection);

}  // namespace cxr::index
