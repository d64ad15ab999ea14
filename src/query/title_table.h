// Reading the rows by title of a selection from the index: every bucket
// of the selection with its title, grouped (title_groups.h), the details
// read for the buckets of the rows kept only.
#pragma once

#include "db/database.h"
#include "query/title_groups.h"
#include "query/top_query.h"

namespace cxr::index {

struct TitleLoad {
    TopTable buckets;  // every bucket of the selection, ranked, with titles; details only for the rows' buckets
    TitleTable rows;   // the first selection.limit rows by title (0: all)
};

// The rows by title of the selection; the limit counts rows, not buckets.
TitleLoad loadTitleTable(db::Database &db, const TopSelection &selection);

}  // namespace cxr::index
