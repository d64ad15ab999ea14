// The triage records and their history as the index stores them (tables
// triage and triage_history, ingest/schema.h): one row per record, keyed
// by session type (kEverySession for a record of every session type) and
// title, and one history row per action. Records are kept by title alone:
// reindexing, retitling and dropping a source never touch them, and a
// record whose title no longer has a crash stays until it is changed.
//
// Every change is one transaction (the record and its history row
// together), under the lock kTriageLock, so that two writers on one
// PostgreSQL server number their history rows one after the other.
// What the tables hold is read as hostile: a session type, version,
// decision or time that cannot be right throws DamagedIndexError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "triage/triage_record.h"

namespace cxr::triage {

// The session_type of a record of every session type.
inline constexpr int64_t kEverySession = -1;
// The lock a writer of the triage tables holds until its transaction ends.
inline constexpr const char *kTriageLock = "cxrtriage records";

// One action on a record.
struct HistoryEntry {
    int64_t at = 0;      // seconds since the epoch
    std::string user;    // the Unix user who ran it
    std::string action;  // as given: "resolve --in 2.1 --bug URL"
};

// What one action changes; what is not set stays as it was. A bug or note
// set to the empty text is removed.
struct TriageChange {
    std::optional<Decision> decision;  // with fixedIn for Resolved, until (or none) for Ignored
    std::optional<tree::Version> fixedIn, until;
    std::optional<std::string> bug, note;
    std::string action;  // the history's text of it
};

// Every record, by key.
std::vector<TriageRecord> loadRecords(db::Database &db);

// The record of key, if there is one.
std::optional<TriageRecord> loadRecord(db::Database &db, const RowKey &key);

// The history of key's record, newest first.
std::vector<HistoryEntry> loadHistory(db::Database &db, const RowKey &key);

// Applies change to key's record (made open when there is none) at time
// now (seconds since the epoch) for user, and adds its history row, in one
// transaction. Returns the record as written.
TriageRecord applyChange(db::Database &db, const RowKey &key, const TriageChange &change, int64_t now,
                         const std::string &user);

}  // namespace cxr::triage
