#include "query/title_table.h"

#include <vector>

namespace cxr::index {

TitleLoad loadTitleTable(db::Database &db, const TopSelection &selection) {
    // Rows are made of every selected bucket.
    TopSelection all = selection;
    all.limit = 0;
    TitleLoad load;
    load.buckets = loadRanked(db, all);
    loadTitles(db, all, load.buckets.rows);
    load.rows =
        groupByTitle(load.buckets, selection.limit, [&](std::vector<TopRow> &rows) { loadDetails(db, all, rows); });
    return load;
}

}  // namespace cxr::index
