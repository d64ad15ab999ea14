// A row's triage state, computed from its record and its crashes per
// version, never stored: crashes indexed after a decision change the state
// without anyone writing to the record.
//
//   open       no record, a record reopened, or ignored until M.N once a
//              crash of M.N or later was seen after the ignore;
//   resolved   resolved in M.N and no crash of M.N or later seen since;
//   ignored    ignored forever, or until M.N while no crash of M.N or later
//              was seen since;
//   regressed  resolved in M.N, and a crash of M.N or later seen after the
//              resolve: regressed_in is the lowest such version. Crashes of
//              versions before M.N never reopen it.
//
// "Seen after" a decision is in the index's order of commits, never by the
// clocks of the hosts that index and triage (ingest/schema.h); only a
// decision from before the index kept that order is weighed by the times.
//
// Versions compare numerically, major first (1.9 < 1.10).
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "triage/triage_record.h"

namespace cxr::triage {

enum class State { Open, Resolved, Ignored, Regressed };

// A row's state and what its record shows.
struct RowTriage {
    State state = State::Open;
    std::optional<tree::Version> fixedIn;      // of a resolved or regressed row
    std::optional<tree::Version> regressedIn;  // of a regressed row
    std::optional<tree::Version> until;        // of an ignored row
    std::optional<std::string> bug, note;
};

// "open", "resolved", "ignored", "regressed".
const char *stateName(State state);
// The state in words, for a table cell or a badge's title: "open",
// "resolved in 2.1", "ignored", "ignored until 3.0", "regressed in 2.2
// (fixed in 2.1)".
std::string stateText(const RowTriage &row);

// A comma-separated list of state names back ("open,regressed"); none
// when a name is unknown or the list is empty.
std::optional<std::set<State>> parseStates(std::string_view text);

// The state from a record (none: open) and the row's crashes per version.
RowTriage stateOf(const TriageRecord *record, std::span<const VersionFacts> facts);

// Of records, the one that applies to the row of title in session type
// session (none: the row merged over every session type): the record of
// that session type or the one of every session type, whichever was
// decided last (resolved, ignored or reopened; a tie, or neither decided
// yet: the session type's own); for a merged row, only the one of
// every session type. Null when none does.
const TriageRecord *applyingRecord(std::span<const TriageRecord> records, std::string_view title,
                                   std::optional<uint16_t> session);

// The state of a row: stateOf its applying record.
RowTriage rowTriage(std::span<const TriageRecord> records, std::string_view title, std::optional<uint16_t> session,
                    std::span<const VersionFacts> facts);

}  // namespace cxr::triage
