// The usage store's scenarios, run on SQLite and on PostgreSQL alike: the
// imports and what the index then lists, as one text to compare.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.h"
#include "ingest/schema.h"
#include "text/time_parse.h"
#include "usage/usage_listing.h"
#include "usage/usage_reader.h"
#include "usage/usage_store.h"

namespace cxr::test {

// 2026-12-01.
inline constexpr int64_t kUsageDec1 = 20788;

inline std::string usageSummaryText(db::Database &db, const usage::DayWindow &window = {}) {
    std::string out;
    for (const auto &s : usage::summarizeUsage(db, window)) {
        out += std::to_string(s.session) + " " + tree::versionText(s.version) + " " + text::dayText(s.span.first) +
               ".." + text::dayText(s.span.last) + " days " + std::to_string(s.days) + " sessions " +
               std::to_string(s.sessions) + " user-days " + (s.userDays ? std::to_string(*s.userDays) : "-") +
               " minutes " + (s.minutes ? std::to_string(*s.minutes) : "-") + " missing";
        for (const auto &m : s.missing) out += " " + text::dayText(m.first) + ".." + text::dayText(m.last);
        out += "\n";
    }
    return out;
}

inline std::string usageDaysText(db::Database &db, const usage::DayWindow &window = {}) {
    std::string out;
    usage::visitUsageDays(db, window, [&](const usage::UsageDayItem &i) {
        out += std::to_string(i.session) + " " + tree::versionText(i.version) + " ";
        if (i.row)
            out += text::dayText(i.row->day) + " " + std::to_string(i.row->sessions) + "\n";
        else
            out += text::dayText(i.missing.first) + ".." + text::dayText(i.missing.last) + " missing\n";
    });
    return out;
}

inline usage::ImportSummary importText(db::Database &db, const std::string &text) {
    return usage::importUsage(db, usage::parseUsage(text, "u", usage::UsageFormat::Auto), 1000);
}

// Imports, imports again, replaces days, fails half way; checks each step
// and returns the listings at the end.
inline std::string runUsageScenario(db::Database &db) {
    index::openSchema(db, true);
    const std::string first =
        "date,session_type,version,sessions,users,minutes\n"
        "2026-12-01,3,2.4,1200,800,54000\n"
        "2026-12-02,3,2.4,1300,900,60000\n"
        "2026-12-04,3,2.4,1000,700,50000\n"
        "2026-12-01,5,2.4,40,30,100\n"
        "2026-12-01,5,2.3,10,,\n";
    const usage::ImportSummary once = importText(db, first);
    EXPECT_EQ(once.rows, 5);
    EXPECT_EQ(once.days, 3);
    EXPECT_EQ(once.replaced, 0);
    const std::string afterOnce = usageSummaryText(db);
    EXPECT_EQ(afterOnce,
              "3 2.4 2026-12-01..2026-12-04 days 3 sessions 3500 user-days 2400 minutes 164000 missing "
              "2026-12-03..2026-12-03\n"
              "5 2.3 2026-12-01..2026-12-01 days 1 sessions 10 user-days - minutes - missing\n"
              "5 2.4 2026-12-01..2026-12-01 days 1 sessions 40 user-days 30 minutes 100 missing\n");
    // The same file again counts once.
    EXPECT_EQ(importText(db, first).replaced, 5);
    EXPECT_EQ(usageSummaryText(db), afterOnce);

    // A day exported again replaces the day's rows; the other days stay.
    EXPECT_EQ(
        importText(db, "{\"date\":\"2026-12-02\",\"session_type\":3,\"version\":\"2.4\",\"sessions\":1500}\n").replaced,
        1);
    // On 2026-12-01 this file names session types 3 and 5 and versions
    // 2.4 and 2.5: every row of those goes, (5, 2.4) though it gives none;
    // (5, 2.3) stays.
    importText(db,
               "date,session_type,version,sessions\n2026-12-01,3,2.4,1250\n2026-12-01,5,2.5,7\n"
               "2026-12-03,3,2.4,1100\n");
    EXPECT_EQ(usageDaysText(db),
              "3 2.4 2026-12-01 1250\n3 2.4 2026-12-02 1500\n3 2.4 2026-12-03 1100\n3 2.4 2026-12-04 1000\n"
              "5 2.3 2026-12-01 10\n5 2.5 2026-12-01 7\n");

    // A write that fails half way (here a key the reader would have
    // refused) leaves the index as it was: the day it had replaced too.
    const std::string before = usageDaysText(db);
    std::vector<usage::UsageRow> twice(2);
    for (auto &r : twice) {
        r.day = kUsageDec1 + 3;
        r.session = 3;
        r.version = {2, 4};
        r.sessions = 1;
    }
    usage::UsageRow other;
    other.day = kUsageDec1 + 9;
    other.session = 9;
    other.version = {9, 9};
    twice.insert(twice.begin(), other);
    EXPECT_THROW(usage::importUsage(db, twice, 2000), db::DbError);
    EXPECT_EQ(usageDaysText(db), before);

    // A window: the days in it without a row are missing, before, between
    // and after the rows.
    const usage::DayWindow window{kUsageDec1 - 1, kUsageDec1 + 5};
    return usageSummaryText(db, window) + usageDaysText(db, window);
}

inline const char *const kUsageScenarioEnd =
    "3 2.4 2026-11-30..2026-12-06 days 4 sessions 4850 user-days - minutes - missing 2026-11-30..2026-11-30 "
    "2026-12-05..2026-12-06\n"
    "5 2.3 2026-11-30..2026-12-06 days 1 sessions 10 user-days - minutes - missing 2026-11-30..2026-11-30 "
    "2026-12-02..2026-12-06\n"
    "5 2.5 2026-11-30..2026-12-06 days 1 sessions 7 user-days - minutes - missing 2026-11-30..2026-11-30 "
    "2026-12-02..2026-12-06\n"
    "3 2.4 2026-11-30..2026-11-30 missing\n3 2.4 2026-12-01 1250\n3 2.4 2026-12-02 1500\n3 2.4 2026-12-03 1100\n"
    "3 2.4 2026-12-04 1000\n3 2.4 2026-12-05..2026-12-06 missing\n"
    "5 2.3 2026-11-30..2026-11-30 missing\n5 2.3 2026-12-01 10\n5 2.3 2026-12-02..2026-12-06 missing\n"
    "5 2.5 2026-11-30..2026-11-30 missing\n5 2.5 2026-12-01 7\n5 2.5 2026-12-02..2026-12-06 missing\n";

}  // namespace cxr::test
