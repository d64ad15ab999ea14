// The triage states of every title row that a record applies to, for the
// readers of the rows (cxrtop): a row without a record is open, so only
// the records' titles are looked up in the index.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "db/database.h"
#include "triage/triage_state.h"

namespace cxr::triage {

class RowStates {
public:
    // Reads every record and the crashes per version of each record's
    // rows: a record of one session type applies to that row; one of
    // every session type to the title's row in each session type that has
    // it. Throws DbError, DamagedIndexError.
    static RowStates load(db::Database &db);

    // The triage of the row of title in session type session (open,
    // without anything else, when no record applies).
    RowTriage of(uint16_t session, const std::string &title) const;
    // The triage of the title's row merged over every session type: only
    // a record of every session type applies to it, with the crashes of
    // every session type.
    RowTriage ofMerged(const std::string &title) const;

    bool empty() const { return rows_.empty() && merged_.empty(); }

private:
    // By title, then session type: looked up for every row a reader
    // weighs, the title never copied.
    std::unordered_map<std::string, std::map<uint16_t, RowTriage>> rows_;
    std::unordered_map<std::string, RowTriage> merged_;
};

}  // namespace cxr::triage
