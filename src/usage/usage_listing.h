// What the index holds of usage, for cxrusage list: per session type and
// version, the days covered and the days missing, or every day's row with
// the missing days between them. A day without a row is missing, never a
// day of 0 sessions (a day of 0 is a row that says 0).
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

// Days looked at, each bound included; a bound not given is the first or
// last day of each session type and version's own rows.
struct DayWindow {
    std::optional<int64_t> from, to;
};

// Days first to last, both included.
struct DayRange {
    int64_t first = 0, last = 0;
    int64_t length() const { return last - first + 1; }
};

struct UsageSummary {
    uint16_t session = 0;
    tree::Version version;
    DayRange span;                  // the days looked at for it
    int64_t days = 0;               // of them, the days with a row
    std::vector<DayRange> missing;  // the others, in order
    int64_t missingDays = 0;
    int64_t sessions = 0;             // summed over its rows
    std::optional<int64_t> userDays;  // users summed over its days; none unless every row gives users
    std::optional<int64_t> minutes;   // none unless every row gives minutes
};

// One line of the listing by day: a row of the index, or days missing.
struct UsageDayItem {
    uint16_t session = 0;
    tree::Version version;
    std::optional<UsageRow> row;  // none for missing days
    DayRange missing;             // when row is none
};

// The session types and versions with a row in window, in order. Throws
// DbError (DamagedIndexError for a row out of range or a sum past 64
// bits).
std::vector<UsageSummary> summarizeUsage(db::Database &db, const DayWindow &window);

// The rows in window and the missing days around and between them, by
// session type, version and day. Throws DbError.
void visitUsageDays(db::Database &db, const DayWindow &window, const std::function<void(const UsageDayItem &)> &visit);

}  // namespace cxr::usage
