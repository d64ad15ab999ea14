#include "site/number_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

TEST(NumberFormat, Counts) {
    const struct {
        uint64_t n;
        const char *text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {65536, "65,536"},
        {1234567, "1,234,567"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto &c : cases) EXPECT_EQ(cxr::site::formatCount(c.n), c.text) << c.n;
}

// A table that shows fewer rows than the selection has says so.
TEST(NumberFormat, RowsShown) {
    const struct {
        uint64_t shown, inSelection;
        const char *text;
    } cases[] = {
        {20, 42, "top 20 of 42 rows"},
        {1, 1500, "top 1 of 1,500 rows"},
        {20, 20, "20 rows"},
        {1, 1, "1 row"},
        {0, 0, "0 rows"},
        {3, 0, "3 rows"},  // a count before the limit never below the rows shown
    };
    for (const auto &c : cases) EXPECT_EQ(cxr::site::formatRowsShown(c.shown, c.inSelection), c.text) << c.shown;
}

TEST(NumberFormat, CompactAxisLabels) {
    const struct {
        uint64_t n;
        const char *text;
    } cases[] = {
        {0, "0"},         {950, "950"},    {9500, "9,500"},   {10000, "10k"},     {12000, "12k"},      {15500, "15k"},
        {999999, "999k"}, {1000000, "1M"}, {1500000, "1.5M"}, {2000000000, "2G"}, {UINT64_MAX, "18E"},
    };
    for (const auto &c : cases) EXPECT_EQ(cxr::site::formatCompact(c.n), c.text) << c.n;
}

TEST(NumberFormat, Shares) {
    const struct {
        double f;
        const char *text;
    } cases[] = {
        {0, "0%"},      {-0.5, "0%"},       {0.0001, "<0.1%"},   {0.001, "0.1%"}, {0.123, "12.3%"},
        {0.5, "50.0%"}, {0.99949, "99.9%"}, {0.99999, ">99.9%"}, {1, "100%"},     {1.5, "100%"},
    };
    for (const auto &c : cases) EXPECT_EQ(cxr::site::formatShare(c.f), c.text) << c.f;
}

TEST(NumberFormat, Deltas) {
    const struct {
        std::optional<double> d;
        const char *text;
    } cases[] = {
        {std::nullopt, "\u2014"}, {0.0, "0.0 pp"},   {0.04, "0.0 pp"},       {-0.04, "0.0 pp"},
        {1.25, "+1.2 pp"},        {1.26, "+1.3 pp"}, {-6.3, "\u22126.3 pp"}, {100.0, "+100.0 pp"},
    };
    for (const auto &c : cases) EXPECT_EQ(cxr::site::formatDelta(c.d), c.text) << (c.d ? *c.d : -1);
}

TEST(NumberFormat, AxisSteps) {
    const struct {
        uint64_t max;
        int ticks;
        uint64_t step;
    } cases[] = {
        {0, 4, 1},
        {1, 4, 1},
        {4, 4, 1},
        {5, 4, 2},
        {9, 4, 5},
        {20, 4, 5},
        {21, 4, 10},
        {73, 4, 20},
        {100, 4, 50},
        {1000000, 4, 500000},
        {UINT64_MAX, 4, 5000000000000000000ull},
        {UINT64_MAX, 1, 10000000000000000000ull},
    };
    for (const auto &c : cases) EXPECT_EQ(cxr::site::axisStep(c.max, c.ticks), c.step) << c.max;
    // Whatever the maximum, the steps cover it in about the ticks asked for.
    for (uint64_t max = 1; max < 100000; max = max * 3 + 1) {
        const uint64_t step = cxr::site::axisStep(max, 4);
        EXPECT_GE(step * 4, max);
        EXPECT_LE((max + step - 1) / step, 4u) << max;
        EXPECT_GE((max + step - 1) / step, 1u);
    }
}

}  // namespace
