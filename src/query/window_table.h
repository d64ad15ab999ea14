// The rows of a window of days, by title or by bucket: the crashes of the selection first
// seen on the days of the window (the history of crashes, file_days in
// ingest/schema.h) rank the rows and give them their crashes, frames,
// shares, versions and totals; each row also gets its crashes day by day,
// its rank in the previous window of the same length (compare), whether its
// crashes spike on the window's last day, and whether it was first seen in
// the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "query/title_groups.h"
#include "query/title_table.h"
#include "query/top_query.h"

namespace cxr::index {

// The longest window, in days.
inline constexpr int64_t kMaxWindowDays = 366;
// The days before a window's last day whose mean is a spike's baseline.
inline constexpr int64_t kSpikeBaselineDays = 7;

// The spike rule: a row spikes when its crashes on the window's last day,
// L, reach max(minimum, factor * B), B being the mean of its crashes per
// day over the kSpikeBaselineDays days before that day (days without
// crashes count as 0).
struct SpikeRule {
    int64_t minimum = 10;
    double factor = 3;
};

// The days [firstDay, endDay), UTC days since 1970-01-01.
struct TimeWindow {
    int64_t firstDay = 0, endDay = 0;
    bool compare = false;  // each row's figures in the previous window of the same length
    bool spiking = false;  // only the rows that spike (SpikeRule)
    SpikeRule spike;

    int64_t days() const { return endDay - firstDay; }
};

// The days that begin within [since, until) (seconds since the epoch): a
// time inside a day leaves that day out as a start, and in as an end.
// "Why not" for an empty window or one longer than kMaxWindowDays.
struct WindowChoice {
    std::optional<TimeWindow> window;
    std::string whyNot;
};
WindowChoice windowOf(int64_t since, int64_t until);

struct Spike {
    int64_t day = 0;               // the window's last day
    int64_t count = 0;             // its crashes that day
    double baseline = 0;           // their mean per day over the days before
    std::optional<double> factor;  // count / baseline; none when the baseline is 0
};

// What a row of a window has beyond a TitleRow.
struct WindowFigures {
    std::vector<int64_t> daily;  // crashes per day of the window, the first day first
    // With compare: its crashes in the previous window (0 without any),
    // its rank there (none without crashes there), and how many places it
    // climbed since (none when it has no previous rank).
    int64_t previousCount = 0;
    std::optional<int64_t> previousRank, rankChange;
    std::optional<Spike> spike;  // set when it spikes
    bool newInWindow = false;    // the first crash of its history is in the window
};

struct WindowTable {
    TimeWindow window;
    TitleTable table;                 // ranks, sums and totals of the window
    std::vector<WindowFigures> rows;  // one per row of the table
};

// Whether crashes L on a day spike over a baseline that sums `before`
// crashes over kSpikeBaselineDays days.
bool spikes(const SpikeRule &rule, int64_t count, int64_t before);

// The rows of the window in the selection (its limit counts rows; with
// window.spiking, rows that spike). Every bucket must have its title
// (titlesComplete): throws DbError otherwise, and for a damaged index
// DamagedIndexError.
WindowTable loadWindowTable(db::Database &db, const TopSelection &selection, const TimeWindow &window,
                            TitleDetail detail);

// The rows by bucket of a window: ranked by their crashes in it (ties as
// loadRanked breaks them), with their crashes, frames, shares and totals
// of the window; their breakdowns, comments, sample, code and stack
// (loadDetails) are of every day. Throws DbError, DamagedIndexError.
struct WindowBuckets {
    TimeWindow window;
    TopTable table;
    int64_t rowsInSelection = 0;      // before the limit
    std::vector<WindowFigures> rows;  // one per row of the table
};
WindowBuckets loadWindowBuckets(db::Database &db, const TopSelection &selection, const TimeWindow &window);

}  // namespace cxr::index
