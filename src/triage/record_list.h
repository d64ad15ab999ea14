// What cxrtriage --list shows of each record: the record, its own state
// from the crashes of its row (every session type's, merged, for a record
// of every session type), whether any crash still has its title, and its
// history, newest first.
#pragma once

#include <vector>

#include "db/database.h"
#include "triage/triage_state.h"
#include "triage/triage_store.h"

namespace cxr::triage {

struct ListedRecord {
    TriageRecord record;
    RowTriage triage;
    bool matches = false;  // false: no longer matches any crash
    std::vector<HistoryEntry> history;
};

// Every record, by title then session type (a record of every session
// type first). Throws DbError, DamagedIndexError.
std::vector<ListedRecord> listRecords(db::Database &db);

}  // namespace cxr::triage
