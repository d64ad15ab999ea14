// One row of usage: how much one version was played in one session type
// on one UTC day, as the game's own telemetry counts it.
//
// Part of cxr_usage. Not installed.
#pragma once

#include <cstdint>
#include <optional>

#include "tree/crash_tree.h"

namespace cxr::usage {

// The largest count a row may give (sessions, users, minutes): far above
// any day of any game, and low enough that the sums of a million rows stay
// within 64 bits.
inline constexpr int64_t kCountMax = 1'000'000'000'000;

struct UsageRow {
    int64_t day = 0;  // UTC days since 1970-01-01
    uint16_t session = 0;
    tree::Version version;
    int64_t sessions = 0;
    std::optional<int64_t> users;    // none when the file gives none
    std::optional<int64_t> minutes;  // play time; none when the file gives none
};

}  // namespace cxr::usage
