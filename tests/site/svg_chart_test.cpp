#include "site/svg_chart.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using cxr::site::BarChart;

BarChart threeVersions() {
    BarChart chart;
    chart.title = "Crashes per version";
    chart.categories = {"1.1", "1.2", "1.10"};
    chart.series = {{"PhysicsStep | <main>", {20, 25, 0}}, {"RenderFrame", {10, 0, 15}}, {"other", {10, 48, 42}, true}};
    return chart;
}

struct Segment {
    double y, height;
    std::string fill, title;
};

std::vector<Segment> segments(const std::string &svg) {
    static const std::regex rect(
        "<rect x=\"[0-9.]+\" y=\"([0-9.]+)\" width=\"[0-9.]+\" height=\"([0-9.]+)\" "
        "fill=\"(#[0-9A-F]{6})\"[^>]*><title>([^<]*)</title>");
    std::vector<Segment> out;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect); it != std::sregex_iterator(); ++it) {
        out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3], (*it)[4]});
    }
    return out;
}

TEST(BarChartSvg, SegmentHeightsAreProportionalToTheirCounts) {
    const std::string svg = cxr::site::barChartSvg(threeVersions());
    const auto segs = segments(svg);
    // Zero counts draw nothing: 7 segments of the 9 values.
    ASSERT_EQ(segs.size(), 7u) << svg;
    std::map<std::string, double> heightOf;
    for (const auto &s : segs) heightOf[s.title] = s.height;
    const double unit = heightOf["RenderFrame, Version 1.1: 10"] / 10;
    EXPECT_GT(unit, 0);
    EXPECT_NEAR(heightOf["PhysicsStep | &lt;main&gt;, Version 1.1: 20"], 20 * unit, 0.15);
    EXPECT_NEAR(heightOf["other, Version 1.2: 48"], 48 * unit, 0.15);
    EXPECT_NEAR(heightOf["RenderFrame, Version 1.10: 15"], 15 * unit, 0.15);
    // Stacked: in each bar a segment sits on top of the one below it.
    EXPECT_EQ(heightOf.count("other, Version 1.1: 10"), 1u);
    double bottom1 = 0, top1 = 1e9;
    for (const auto &s : segs) {
        if (s.title.find("Version 1.1:") == std::string::npos) continue;
        bottom1 = std::max(bottom1, s.y + s.height);
        top1 = std::min(top1, s.y);
    }
    EXPECT_NEAR(bottom1 - top1, 40 * unit, 0.3);
}

TEST(BarChartSvg, AxisCoversTheTallestBarWithReadableTicks) {
    const std::string svg = cxr::site::barChartSvg(threeVersions());
    // The tallest bar is 73: ticks 0, 20, 40, 60, 80.
    std::vector<std::string> ticks;
    static const std::regex tick("<text x=\"[0-9.]+\" y=\"[0-9.]+\" text-anchor=\"end\">([^<]*)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick); it != std::sregex_iterator(); ++it) {
        ticks.push_back((*it)[1]);
    }
    EXPECT_EQ(ticks, (std::vector<std::string>{"0", "20", "40", "60", "80"}));
    // Totals above the bars, categories and axis titles below.
    for (const char *text : {">40<", ">73<", ">57<", ">1.1<", ">1.2<", ">1.10<", ">Version<", ">Crashes<"}) {
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    }
}

TEST(BarChartSvg, DescribedForScreenReaders) {
    const std::string svg = cxr::site::barChartSvg(threeVersions());
    EXPECT_NE(svg.find("role=\"img\" aria-label=\"Crashes per version\""), std::string::npos);
    EXPECT_NE(svg.find("<title>Crashes per version</title>"), std::string::npos);
    EXPECT_NE(svg.find("<desc>Crashes per version. Version 1.1: 40 (PhysicsStep | &lt;main&gt; 20, RenderFrame 10, "
                       "other 10). Version 1.2: 73 (PhysicsStep | &lt;main&gt; 25, other 48). Version 1.10: 57 "
                       "(RenderFrame 15, other 42). </desc>"),
              std::string::npos)
        << svg;
    EXPECT_EQ(svg.find("<main>"), std::string::npos);
}

TEST(BarChartSvg, ColoursFollowThePaletteAndOtherIsGrey) {
    BarChart chart = threeVersions();
    const auto segs = segments(cxr::site::barChartSvg(chart));
    for (const auto &s : segs) {
        const std::string expected = s.title.rfind("PhysicsStep", 0) == 0   ? cxr::site::seriesColour(0)
                                     : s.title.rfind("RenderFrame", 0) == 0 ? cxr::site::seriesColour(1)
                                                                            : cxr::site::restColour();
        EXPECT_EQ(s.fill, expected) << s.title;
    }
    std::set<std::string> colours{cxr::site::restColour()};
    for (size_t i = 0; i < cxr::site::paletteSize(); ++i) colours.insert(cxr::site::seriesColour(i));
    EXPECT_EQ(colours.size(), cxr::site::paletteSize() + 1);
    const std::string legend = cxr::site::legendHtml(chart);
    EXPECT_NE(legend.find(std::string("fill=\"") + cxr::site::restColour() +
                          "\"/></svg> other <span class=\"num\">100</span>"),
              std::string::npos)
        << legend;
}

TEST(BarChartSvg, ManyLongVersionsAreSlantedAndAnEmptyChartStillDraws) {
    BarChart chart;
    chart.title = "t";
    for (int i = 0; i < 30; ++i) chart.categories.push_back("10." + std::to_string(i) + "-beta");
    chart.series = {{"s", std::vector<uint64_t>(30, 3)}};
    const std::string svg = cxr::site::barChartSvg(chart);
    EXPECT_NE(svg.find("rotate(-40)"), std::string::npos);
    EXPECT_EQ(segments(svg).size(), 30u);

    BarChart none;
    none.title = "nothing";
    const std::string empty = cxr::site::barChartSvg(none);
    EXPECT_NE(empty.find("No data."), std::string::npos);
    EXPECT_EQ(empty.substr(empty.size() - 6), "</svg>");
}

TEST(ShareBar, FillsItsFraction) {
    const std::regex fill("<rect width=\"([0-9.]+)\" height=\"10\" fill=\"#0072B2\"/>");
    const struct {
        double f;
        double width;
    } cases[] = {{0.5, 40}, {1, 80}, {2, 80}, {0.001, 1}};
    for (const auto &c : cases) {
        std::smatch m;
        const std::string svg = cxr::site::shareBarSvg(c.f);
        ASSERT_TRUE(std::regex_search(svg, m, fill)) << svg;
        EXPECT_DOUBLE_EQ(std::stod(m[1]), c.width) << c.f;
    }
    EXPECT_FALSE(std::regex_search(cxr::site::shareBarSvg(0), fill));
}

}  // namespace
