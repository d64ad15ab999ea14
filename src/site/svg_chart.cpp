#include "site/svg_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "site/html_escape.h"
#include "site/number_format.h"

namespace cxr::site {
namespace {

// Okabe and Ito's palette for colour-blind readers, black left out.
constexpr const char *kPalette[] = {"#0072B2", "#E69F00", "#009E73", "#CC79A7", "#56B4E9", "#D55E00", "#F0E442"};
constexpr const char *kRest = "#999999";
constexpr const char *kGrid = "#DDDDDD";

// Text is 13px (see the style sheet).
constexpr double kCharWidth = 7.5;       // average width of a character
constexpr double kBoldDigitWidth = 9.0;  // of a bold digit, the widest characters of a total
constexpr double kPlotHeight = 200;
constexpr double kTargetPlotWidth = 420;
constexpr double kScrollWidth = 720;  // a wider chart scrolls instead of shrinking

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    std::string s = buf;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

uint64_t valueAt(const ChartSeries &s, size_t i) { return i < s.values.size() ? s.values[i] : 0; }

std::string colourOf(const BarChart &chart, size_t i) {
    if (chart.series[i].rest) return kRest;
    size_t k = 0;
    for (size_t j = 0; j < i; ++j) k += chart.series[j].rest ? 0 : 1;
    return seriesColour(k);
}

std::string describe(const BarChart &chart, const std::vector<uint64_t> &totals) {
    std::string d = chart.title + ". ";
    for (size_t c = 0; c < chart.categories.size(); ++c) {
        d += chart.xLabel + " " + chart.categories[c] + ": " + formatCount(totals[c]);
        if (chart.series.size() > 1) {
            std::string parts;
            for (const auto &s : chart.series) {
                if (valueAt(s, c) == 0) continue;
                parts += (parts.empty() ? "" : ", ") + s.name + " " + formatCount(valueAt(s, c));
            }
            if (!parts.empty()) d += " (" + parts + ")";
        }
        d += ". ";
    }
    if (chart.categories.empty()) d += "No data.";
    return d;
}

}  // namespace

const char *seriesColour(size_t i) { return kPalette[i % paletteSize()]; }
const char *restColour() { return kRest; }
size_t paletteSize() { return sizeof kPalette / sizeof kPalette[0]; }

std::string barChartSvg(const BarChart &chart) {
    const size_t n = chart.categories.size();
    std::vector<uint64_t> totals(n, 0);
    uint64_t top = 0;
    for (size_t c = 0; c < n; ++c) {
        for (const auto &s : chart.series) totals[c] += valueAt(s, c);
        top = std::max(top, totals[c]);
    }
    const uint64_t step = axisStep(top, 4);
    const uint64_t yMax = std::max<uint64_t>(step, (top / step + (top % step != 0)) * step);

    size_t tickChars = 1;
    for (uint64_t t = 0; t <= yMax; t += step) tickChars = std::max(tickChars, formatCompact(t).size());
    size_t labelChars = 1;
    for (const auto &c : chart.categories) labelChars = std::max(labelChars, c.size());

    size_t totalChars = 1;
    for (const uint64_t t : totals) totalChars = std::max(totalChars, formatCompact(t).size());

    // Labels never overlap: a version that does not fit its slot is
    // slanted (slanted labels a slot apart clear each other), and the
    // totals above the bars stand upright when one does not fit.
    const double slot = std::clamp(kTargetPlotWidth / std::max<size_t>(n, 1), 36.0, 90.0);
    const bool slanted = labelChars * kCharWidth > slot - 4;
    const bool uprightTotals = totalChars * kBoldDigitWidth > slot - 4;
    const double labelDrop = slanted ? std::min<double>(labelChars, 24) * kCharWidth * 0.7 + 10 : 18;
    const double left = 22 + tickChars * kCharWidth + 8;
    const double topMargin = uprightTotals ? totalChars * kBoldDigitWidth + 10 : 22;
    const double plotW = slot * std::max<size_t>(n, 1);
    const double baseY = topMargin + kPlotHeight;
    const double width = std::ceil(left + plotW + 12);
    const double height = std::ceil(baseY + labelDrop + 24);
    const auto yOf = [&](uint64_t v) {
        return baseY - static_cast<double>(v) / static_cast<double>(yMax) * kPlotHeight;
    };

    // A chart of many versions keeps its size and scrolls sideways in its
    // frame rather than shrink its labels out of reading.
    std::string svg = std::string("<svg class=\"chart") + (width > kScrollWidth ? " wide" : "") + "\" viewBox=\"0 0 " +
                      num(width) + " " + num(height) + "\" width=\"" + num(width) + "\" height=\"" + num(height) +
                      "\" role=\"img\" aria-label=\"" + escapeHtml(chart.title) + "\">";
    svg += "<title>" + escapeHtml(chart.title) + "</title>";
    svg += "<desc>" + escapeHtml(describe(chart, totals)) + "</desc>";

    // Grid lines and tick labels.
    svg += "<g class=\"axis\">";
    for (uint64_t t = 0; t <= yMax; t += step) {
        const double y = yOf(t);
        svg += "<line x1=\"" + num(left) + "\" x2=\"" + num(left + plotW) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) +
               "\" stroke=\"" + (t == 0 ? "#333333" : kGrid) + "\"/>";
        svg += "<text x=\"" + num(left - 6) + "\" y=\"" + num(y + 4) + "\" text-anchor=\"end\">" +
               escapeHtml(formatCompact(t)) + "</text>";
        if (yMax - t < step) break;
    }
    svg += "<text transform=\"translate(14 " + num(topMargin + kPlotHeight / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">" + escapeHtml(chart.yLabel) + "</text>";
    svg += "<text x=\"" + num(left + plotW / 2) + "\" y=\"" + num(height - 6) + "\" text-anchor=\"middle\">" +
           escapeHtml(chart.xLabel) + "</text>";
    svg += "</g>";

    // Bars, stacked from the bottom up.
    const double barW = slot * 0.62;
    for (size_t c = 0; c < n; ++c) {
        const double x = left + c * slot + (slot - barW) / 2;
        const double mid = left + c * slot + slot / 2;
        svg += "<g class=\"bar\">";
        uint64_t below = 0;
        for (size_t s = 0; s < chart.series.size(); ++s) {
            const uint64_t v = valueAt(chart.series[s], c);
            if (v == 0) continue;
            const double y0 = yOf(below), y1 = yOf(below + v);
            svg += "<rect x=\"" + num(x) + "\" y=\"" + num(y1) + "\" width=\"" + num(barW) + "\" height=\"" +
                   num(std::max(y0 - y1, 0.5)) + "\" fill=\"" + colourOf(chart, s) +
                   "\" stroke=\"#FFFFFF\" stroke-width=\"0.75\"><title>" +
                   escapeHtml(chart.series[s].name + ", " + chart.xLabel + " " + chart.categories[c] + ": " +
                              formatCount(v)) +
                   "</title></rect>";
            below += v;
        }
        if (uprightTotals)
            svg += "<text transform=\"translate(" + num(mid + 4) + " " + num(yOf(totals[c]) - 4) +
                   ") rotate(-90)\" text-anchor=\"start\" font-weight=\"bold\">";
        else
            svg += "<text x=\"" + num(mid) + "\" y=\"" + num(yOf(totals[c]) - 5) +
                   "\" text-anchor=\"middle\" font-weight=\"bold\">";
        svg += escapeHtml(formatCompact(totals[c])) + "</text>";
        if (slanted) {
            svg += "<text transform=\"translate(" + num(mid + 4) + " " + num(baseY + 14) +
                   ") rotate(-40)\" text-anchor=\"end\">";
        } else {
            svg += "<text x=\"" + num(mid) + "\" y=\"" + num(baseY + 16) + "\" text-anchor=\"middle\">";
        }
        svg += escapeHtml(chart.categories[c]) + "</text></g>";
    }
    svg += "</svg>";
    return svg;
}

std::string legendHtml(const BarChart &chart) {
    std::string html = "<ul class=\"legend\">";
    for (size_t s = 0; s < chart.series.size(); ++s) {
        uint64_t total = 0;
        for (uint64_t v : chart.series[s].values) total += v;
        html +=
            "<li><svg class=\"swatch\" width=\"12\" height=\"12\" viewBox=\"0 0 12 12\" "
            "aria-hidden=\"true\"><rect width=\"12\" height=\"12\" fill=\"" +
            colourOf(chart, s) + "\"/></svg> " + wrappableHtml(chart.series[s].name) + " <span class=\"num\">" +
            escapeHtml(formatCount(total)) + "</span></li>";
    }
    return html + "</ul>";
}

std::string shareBarSvg(double fraction) {
    const double f = fraction > 0 ? std::min(fraction, 1.0) : 0;
    std::string svg =
        "<svg class=\"share\" width=\"80\" height=\"10\" viewBox=\"0 0 80 10\" "
        "aria-hidden=\"true\"><rect width=\"80\" height=\"10\" fill=\"#E3E3E3\"/>";
    if (f > 0) {
        svg += "<rect width=\"" + num(std::max(f * 80, 1.0)) + "\" height=\"10\" fill=\"" + std::string(kPalette[0]) +
               "\"/>";
    }
    return svg + "</svg>";
}

}  // namespace cxr::site
