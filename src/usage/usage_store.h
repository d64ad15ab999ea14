// The usage of the index (the table usage_days, ingest/schema.h): one row
// per session type, version and UTC day, written by cxrusage import.
//
// Part of cxr_usage. Not installed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "db/database.h"
#include "usage/usage_row.h"

namespace cxr::usage {

struct ImportSummary {
    int64_t rows = 0;      // rows written
    int64_t days = 0;      // days they are on
    int64_t replaced = 0;  // rows of the index that were replaced or removed
};

// Writes rows (a file's, each day, session type and version once: as
// usage_reader.h reads them) in one transaction, importedAt its time. For
// each day the rows name, the index's rows of that day for every session
// type and version the file names on that day are replaced by the file's:
// importing a file again changes nothing, and a day imported again counts
// once. Throws DbError; nothing is written then.
ImportSummary importUsage(db::Database &db, const std::vector<UsageRow> &rows, int64_t importedAt);

// The rows of the index with fromDay <= day <= toDay (each bound when
// given), ordered by session type, version and day, one by one to visit.
// Throws DbError; DamagedIndexError (ingest/index_checks.h) for a row no
// import writes (an id, a day or a count out of range).
void visitUsage(db::Database &db, std::optional<int64_t> fromDay, std::optional<int64_t> toDay,
                const std::function<void(const UsageRow &)> &visit);

}  // namespace cxr::usage
