// Charts as inline SVG: a bar chart of crashes per version (stacked when it
// has several series), the small share bars of tables, and chart legends.
// Colours come from a palette that stays distinguishable for colour-blind
// readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cxr::site {

struct ChartSeries {
    std::string name;
    std::vector<uint64_t> values;  // one per category
    bool rest = false;             // "other": drawn in grey, after the palette's colours
};

struct BarChart {
    std::string title;  // the chart's accessible name
    std::string xLabel = "Version";
    std::string yLabel = "Crashes";
    std::vector<std::string> categories;
    std::vector<ChartSeries> series;  // stacked from the bottom up
};

// Colour of the i-th series (the palette repeats after its colours), and of "other".
const char *seriesColour(size_t i);
const char *restColour();
// Number of distinct colours in the palette.
size_t paletteSize();

// The chart as an <svg> element with axes, tick labels, a total above each
// bar, a <title> per bar segment and a <desc> that states every number.
std::string barChartSvg(const BarChart &chart);
// A <ul> naming each series with its colour and total.
std::string legendHtml(const BarChart &chart);
// A small horizontal bar filled to `fraction` (0..1); decorative, the
// number beside it says the same.
std::string shareBarSvg(double fraction);

}  // namespace cxr::site
