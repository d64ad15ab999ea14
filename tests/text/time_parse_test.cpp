// The times users give: only the forms the programs name, to the second,
// in UTC, and only dates that exist.
#include "text/time_parse.h"

#include <gtest/gtest.h>

namespace {

using cxr::text::dayOf;
using cxr::text::dayText;
using cxr::text::parseTime;
using cxr::text::parseTimeBefore;

TEST(TimeParse, ReadsTheTwoFormsOfADate) {
    struct Case {
        const char *text;
        int64_t seconds;
    } cases[] = {
        {"1970-01-01", 0},
        {"1970-01-01T00:00:01Z", 1},
        {"2000-02-29", 951782400},
        {"2026-12-15T23:59:59Z", 1797379199},
        {"2026-12-16T00:00:00Z", 1797379200},
        {"2026-12-16", 1797379200},
        {"9999-12-31T23:59:59Z", 253402300799},
    };
    for (const Case &c : cases) EXPECT_EQ(parseTime(c.text), c.seconds) << c.text;
}

TEST(TimeParse, RefusesEveryOtherText) {
    for (const char *bad : {"",
                            "2026",
                            "2026-12",
                            "2026-12-1",
                            "26-12-16",
                            "2026/12/16",
                            "2026-12-16T",
                            "2026-12-16Z",
                            "2026-12-16T10:00Z",
                            "2026-12-16T10:00:00",
                            "2026-12-16t10:00:00Z",
                            "2026-12-16 10:00:00Z",
                            "2026-12-16T10:00:00+01:00",
                            "2026-12-16T24:00:00Z",
                            "2026-12-16T10:60:00Z",
                            "2026-12-16T10:00:60Z",
                            "2026-00-10",
                            "2026-13-10",
                            "2026-12-00",
                            "2026-12-32",
                            "2026-02-29",
                            "1900-02-29",
                            "2026-04-31",
                            "1969-12-31",
                            "+026-12-16",
                            "2026-12-16\n",
                            " 2026-12-16",
                            "7d"})
        EXPECT_FALSE(parseTime(bad)) << '"' << bad << '"';
}

TEST(TimeParse, ReadsDaysAndHoursBeforeNow) {
    const int64_t now = 1797400000;
    EXPECT_EQ(parseTimeBefore("7d", now), now - 7 * 86400);
    EXPECT_EQ(parseTimeBefore("0d", now), now);
    EXPECT_EQ(parseTimeBefore("36h", now), now - 36 * 3600);
    EXPECT_EQ(parseTimeBefore("2026-12-16", now), 1797379200);
    for (const char *bad : {"d", "h", "7", "7w", "-7d", "+7d", "7D", "7 d", "1.5d", "100000d"})
        EXPECT_FALSE(parseTimeBefore(bad, now)) << bad;
    EXPECT_FALSE(parseTimeBefore("2d", 86400));  // before 1970
}

TEST(TimeParse, DaysAreUtcDaysFromTheEpoch) {
    EXPECT_EQ(dayOf(0), 0);
    EXPECT_EQ(dayOf(86399), 0);
    EXPECT_EQ(dayOf(86400), 1);
    EXPECT_EQ(dayOf(-1), -1);
    for (const char *date : {"1970-01-01", "2000-02-29", "2000-03-01", "2026-12-16", "2100-03-01", "9999-12-31"})
        EXPECT_EQ(dayText(dayOf(*parseTime(date))), date);
}

}  // namespace
