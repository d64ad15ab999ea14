// A triage record: what was decided about one title row, in one session
// type or in all of them, and the facts its state is computed from.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "tree/crash_tree.h"

namespace cxr::triage {

// What a row was last set to. Ignored and resolved rows have the time of
// that decision (decidedAt), which crashes seen later are weighed against.
enum class Decision { Open, Resolved, Ignored };

// The row a record is about: a title in one session type, or (no session
// type) the title's row in every session type.
struct RowKey {
    std::optional<uint16_t> session;
    std::string title;

    friend auto operator<=>(const RowKey &, const RowKey &) = default;
};

struct TriageRecord {
    RowKey key;
    Decision decision = Decision::Open;
    std::optional<tree::Version> fixedIn;  // resolved: the version fixed in
    std::optional<tree::Version> until;    // ignored: open again from this version
    std::optional<std::string> bug;        // a URL as given: hostile text when shown
    std::optional<std::string> note;       // hostile text when shown
    int64_t decidedAt = 0;                 // seconds since the epoch: the last resolve, ignore or reopen (0: none yet)
    int64_t changedAt = 0;                 // the last action of any kind
    // The index's order of commits at decidedAt (schema.h); none for a
    // decision taken before the index kept one.
    std::optional<int64_t> decidedOrder;
};

// A row's crashes of one version: how many, and the last time (seconds
// since the epoch, the indexing run's) and the last order of commits
// (schema.h) any of them was seen at.
struct VersionFacts {
    tree::Version version;
    int64_t crashes = 0;
    std::optional<int64_t> lastSeen;
    std::optional<int64_t> lastOrder = std::nullopt;
};

}  // namespace cxr::triage
