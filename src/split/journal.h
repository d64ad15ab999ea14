// The journal of a batch, crash_dir/cxrsplit.jnl: how long each
// per-signature log a batch appends to was before the batch, and the dat
// file's content once the batch is done. It reaches the disk before the
// batch's first append; a run that finds it while the dat file does not
// hold that content cuts the logs back to those lengths (and removes the
// logs the batch made), so that no frame is ever filed twice.
//
// The journal is read as hostile input: anyone who can write in the crash
// directory can write it. It is bounded in size, read strictly, and names
// only per-signature logs in the tree's own layout, each reached folder by
// folder without following a link; anything else stops the run before a
// byte is cut.
//
//   cxrsplit journal 1
//   end l:<length> o:<offset>
//   <session>/<major>.<minor>/bin/<XXXX-XXXX>.bin <length before, or "new">
//   ...
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "split/crash_dir.h"

namespace cxr::split {

inline constexpr char kJournalName[] = "cxrsplit.jnl";
// Written first and renamed over the journal.
inline constexpr char kJournalTempName[] = "cxrsplit.jnt";

// The most per-signature logs one batch appends to, and so the most
// entries a journal holds: a backlog over thousands of signatures is filed
// in few batches, each log synced once a batch.
inline constexpr std::size_t kJournalMaxLogs = 16384;
// The most bytes a journal may hold: the first line, the end line and the
// most entries, each of the longest form (a path of 254 characters and a
// length of 19 digits: 275 bytes), fit well below.
inline constexpr std::size_t kJournalMaxBytes = std::size_t{8} << 20;

struct JournalEntry {
    std::string log;  // relative to the crash directory
    long length = 0;  // before the batch; kNew when the log did not exist
    static constexpr long kNew = -1;
    bool operator==(const JournalEntry &) const = default;
};

struct Journal {
    std::string end;  // the dat file's content once the batch is done
    std::vector<JournalEntry> logs;
    bool operator==(const Journal &) const = default;
};

std::string formatJournal(const Journal &journal);

// Reads a journal's text strictly: false, with the reason ("line 3: ...")
// in why, for anything formatJournal would not have written for a batch:
// another first line, an end that is not a dat text of two non-negative
// numbers, no entry or more than kJournalMaxLogs, a log path not in the
// tree's layout (or not as the tree spells it), a length that is not a
// plain non-negative number or "new", a log named twice, a line without
// its line end, a byte outside printable ASCII.
bool parseJournal(std::string_view text, Journal &journal, std::string &why);

// Writes journal into the crash directory (temporary file, sync, rename)
// and makes it last (the crash directory synced) before it returns; false,
// with errno the reason, when it could not.
bool writeJournal(CrashDir &dir, const Journal &journal);

// Removes the journal (and a temporary one left over); with sync, makes
// the removal last.
bool removeJournal(CrashDir &dir, bool sync);

enum class Recovery {
    None,     // no journal
    Done,     // the batch it describes was done: the journal is removed
    CutBack,  // it was not: its logs are cut back and the journal removed
    Refused,  // a journal (or the dat file) that cannot be trusted: nothing touched
    Failed,   // a log could not be cut back or the journal removed
};

// What a run does first: looks for a journal in the crash directory and
// undoes the batch it describes unless the dat file holds its end (or
// always, with undo: a run undoing its own batch). why gets one line for
// Refused and Failed: the path and what is wrong.
Recovery recoverJournal(CrashDir &dir, const std::string &datName, std::string &why, bool undo = false);

}  // namespace cxr::split
