// The release gate: whether a version may ship wider, from the title rows
// of a selection. A version fails when
//   - a row is regressed in it or before it (regressed_in at or before
//     the version: the fix does not hold there), or
//   - a row new in it (its first version is the version), open or
//     regressed, has a share of the version's crashes of at least the
//     share given.
// Ignored and resolved rows never fail it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "triage/triage_state.h"

namespace cxr::triage {

// The default share of a version's crashes that fails it for a new row.
inline constexpr double kDefaultGateShare = 0.01;

// What the gate needs of a row.
struct GateRow {
    RowTriage triage;
    tree::Version firstVersion;
    int64_t crashesInVersion = 0;  // of the version gated
};

enum class GateReason { Regressed, New };

struct GateFinding {
    std::size_t row = 0;  // into the rows given
    GateReason reason = GateReason::Regressed;
    double share = 0;     // of the version's crashes
    int64_t crashes = 0;  // of the row in the version
};

struct GateVerdict {
    tree::Version version;
    double minShare = kDefaultGateShare;
    int64_t versionCrashes = 0;
    std::vector<GateFinding> findings;  // in the rows' order

    bool passed() const { return findings.empty(); }
};

// The verdict on version over rows, whose version has versionCrashes
// crashes in all.
GateVerdict checkGate(std::span<const GateRow> rows, tree::Version version, int64_t versionCrashes, double minShare);

// "regressed" or "new".
const char *reasonName(GateReason reason);

// The one-line verdict: "gate 2.1: passed: ..." or "gate 2.1: failed: ...".
std::string verdictLine(const GateVerdict &verdict);

}  // namespace cxr::triage
