#include "site/trend_html.h"

#include <algorithm>
#include <cstdio>

#include "site/html_escape.h"
#include "site/number_format.h"
#include "site/svg_chart.h"

namespace cxr::site {
namespace {

// The sparkline's size, in pixels: each day a bar of kBarWidth.
constexpr int kBarWidth = 3;
constexpr int kHeight = 16;

std::string sparklineSvg(const RowTrend &t) {
    uint64_t most = 0;
    for (const NamedCount &d : t.days) most = std::max(most, d.count);
    const int width = static_cast<int>(t.days.size()) * kBarWidth;
    std::string svg = "<svg class=\"spark\" width=\"" + std::to_string(width) + "\" height=\"" +
                      std::to_string(kHeight) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                      std::to_string(kHeight) + "\" aria-hidden=\"true\">";
    for (std::size_t i = 0; i < t.days.size(); ++i) {
        const uint64_t n = t.days[i].count;
        // A day with crashes is at least one pixel high.
        const int h = n == 0 || most == 0
                          ? 0
                          : std::max(1, static_cast<int>(static_cast<double>(n) / static_cast<double>(most) * kHeight));
        if (h == 0) continue;
        svg += "<rect x=\"" + std::to_string(static_cast<int>(i) * kBarWidth) + "\" y=\"" +
               std::to_string(kHeight - h) + "\" width=\"" + std::to_string(kBarWidth - 1) + "\" height=\"" +
               std::to_string(h) + "\"/>";
    }
    return svg + "</svg>";
}

std::string moveHtml(const RowTrend &t) {
    if (!t.compared) return "";
    if (!t.rankChange) return " <span class=\"move new\" title=\"no crashes in the previous window\">new</span>";
    const int64_t c = *t.rankChange;
    if (c == 0) return " <span class=\"move same\" title=\"the same rank as in the previous window\">=</span>";
    const std::string places = std::to_string(c > 0 ? c : -c);
    return c > 0 ? " <span class=\"move up\" title=\"up " + places + " since the previous window\">\u25b2" + places +
                       "</span>"
                 : " <span class=\"move down\" title=\"down " + places + " since the previous window\">\u25bc" +
                       places + "</span>";
}

}  // namespace

bool showsTrends(const Site &site) {
    return std::any_of(site.rows.begin(), site.rows.end(), [](const Row &r) { return r.trend.has_value(); });
}

std::string trendCellHtml(const Row &row) {
    if (!row.trend) return "<td></td>";
    const RowTrend &t = *row.trend;
    uint64_t total = 0;
    for (const NamedCount &d : t.days) total += d.count;
    const std::string key = t.rankChange ? std::to_string(*t.rankChange) : std::string();
    return "<td class=\"trend\" data-key=\"" + escapeHtml(key) + "\" title=\"" +
           escapeHtml(formatCount(total) + " crashes over " + std::to_string(t.days.size()) + " days") + "\">" +
           sparklineSvg(t) + moveHtml(t) + "</td>";
}

std::string trendBadgesHtml(const Row &row) {
    if (!row.trend) return "";
    std::string html;
    if (row.trend->newInWindow)
        html += " <span class=\"badge new\" title=\"first seen in the window\">new in window</span>";
    if (row.trend->rising)
        html += " <span class=\"badge rising\" title=\"spiking on the window's last day\">rising</span>";
    return html;
}

std::string dailyChartHtml(const Row &row) {
    if (!row.trend) return "";
    BarChart chart;
    chart.title = "Crashes per day";
    chart.xLabel = "Day (UTC)";
    ChartSeries series;
    series.name = row.title;
    for (const NamedCount &d : row.trend->days) {
        chart.categories.push_back(d.name);
        series.values.push_back(d.count);
    }
    chart.series.push_back(std::move(series));
    return "<section aria-labelledby=\"per-day\"><h2 id=\"per-day\">Crashes per day</h2><figure><div "
           "class=\"chart-wrap\">" +
           barChartSvg(chart) + "</div></figure></section>\n";
}

}  // namespace cxr::site
