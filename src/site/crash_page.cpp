#include <algorithm>

#include "site/html_escape.h"
#include "site/number_format.h"
#include "site/page_layout.h"
#include "site/row_sections.h"
#include "site/site_pages.h"
#include "site/svg_chart.h"
#include "site/trend_html.h"
#include "site/triage_badge.h"

namespace cxr::site {
namespace {

// How many of the other rows each page links to, besides the previous and next.
constexpr size_t kLinkedRows = 10;

std::string rowLabel(const Row &row) { return rankLabel(row.rank) + " " + row.title; }

std::string navHtml(const Site &site, size_t r, const std::vector<std::string> &pages) {
    std::string html = "<nav class=\"pages\" aria-label=\"Pages\"><a href=\"index.html\">All crashes</a>";
    if (r > 0) {
        html += "<a rel=\"prev\" href=\"" + escapeHtml(pages[r - 1]) + "\">\u2190 " +
                escapeHtml(rankLabel(site.rows[r - 1].rank)) + "</a>";
    }
    if (r + 1 < site.rows.size()) {
        html += "<a rel=\"next\" href=\"" + escapeHtml(pages[r + 1]) + "\">" +
                escapeHtml(rankLabel(site.rows[r + 1].rank)) + " \u2192</a>";
    }
    return html + "</nav>\n";
}

std::string fact(const char *label, const std::string &value, bool wide = false) {
    return std::string(wide ? "<li class=\"wide\">" : "<li>") + "<div class=\"k\">" + label +
           "</div><div class=\"v\">" + value + "</div></li>";
}

std::string factsHtml(const Site &site, const Row &row) {
    std::string html = "<section aria-labelledby=\"summary\"><h2 id=\"summary\">Summary</h2><ul class=\"facts\">";
    html += fact("Crashes", escapeHtml(formatCount(row.count)));
    html += fact("Share", escapeHtml(formatShare(row.share)));
    html += fact("Frames", escapeHtml(formatCount(row.frames)));
    html += fact("Damaged frames", escapeHtml(formatCount(row.damaged)));
    html += fact("Versions", escapeHtml(versionRange(row)));
    html += fact("Share change", escapeHtml(formatDelta(row.delta)));
    html += fact("Exception", exceptionHtml(row));
    // A window's row: when it was first and last seen of all time.
    const bool window = row.trend.has_value();
    if (!row.firstSeen.empty())
        html += fact(window ? "First seen (all time)" : "First seen", escapeHtml(row.firstSeen));
    if (!row.lastSeen.empty()) html += fact(window ? "Last seen (all time)" : "Last seen", escapeHtml(row.lastSeen));
    if (!row.state.empty()) html += fact("State", escapeHtml(row.stateDetail.empty() ? row.state : row.stateDetail));
    if (!row.bug.empty()) html += fact("Bug", bugHtml(row), true);
    if (!row.note.empty()) html += fact("Note", escapeHtml(row.note), true);
    html += fact("Session types", escapeHtml(sessionsLabel(site.sessionNames, row)));
    if (!row.topFrame.empty()) html += fact("Top frame", "<code>" + escapeHtml(row.topFrame) + "</code>", true);
    std::string sigs = "<ul>";
    for (const auto &s : row.signatures) sigs += "<li><code>" + escapeHtml(s) + "</code></li>";
    html += fact("Signatures", row.signatures.empty() ? std::string("none recorded") : sigs + "</ul>", true);
    return html + "</ul></section>\n";
}

std::string chartHtml(const Site &site, const Row &row) {
    BarChart chart;
    chart.title = "Crashes per version of this row";
    ChartSeries series;
    series.name = row.title;
    // The selection's versions, so that the versions without this crash
    // show too; of them, only those the row's session types have, when the
    // filters say which those are.
    std::vector<NamedCount> versions;
    for (const auto &v : site.versions.empty() ? row.versions : site.versions) {
        bool shipped = site.filters.sessions.empty();
        for (const auto &[session, have] : site.filters.sessions)
            for (const auto &s : row.sessionTypes)
                if (s.name == session && std::find(have.begin(), have.end(), v.name) != have.end()) shipped = true;
        if (shipped) versions.push_back(v);
    }
    for (const auto &v : versions) {
        chart.categories.push_back(v.name);
        uint64_t n = 0;
        for (const auto &rv : row.versions) {
            if (rv.name == v.name) n = rv.count;
        }
        series.values.push_back(n);
    }
    chart.series.push_back(std::move(series));
    std::string html = "<section aria-labelledby=\"per-version\"><h2 id=\"per-version\">Crashes per version</h2>";
    if (versions.empty()) return html + "<p class=\"muted\">No versions recorded.</p></section>\n";
    return html + "<figure><div class=\"chart-wrap\">" + barChartSvg(chart) + "</div></figure></section>\n";
}

// A window's breakdowns, comments and sample are of every crash of the
// row, not of the window's alone: their headings say so.
const char *allTime(const Row &row) { return row.trend ? " (all time)" : ""; }

std::string breakdownsHtml(const Row &row) {
    std::string html = std::string("<section aria-labelledby=\"breakdowns\"><h2 id=\"breakdowns\">Breakdowns") +
                       allTime(row) + "</h2><div class=\"breakdowns\">";
    html += breakdownTable("Platform", "Platform", row.platforms);
    html += breakdownTable("Language", "Language", row.languages);
    html += breakdownTable("Display adapter and driver", "Adapter", row.adapters);
    html += breakdownTable("Operating system", "System", row.systems);
    return html + "</div></section>\n";
}

std::string commentsHtml(const Row &row) {
    std::string html =
        std::string("<section aria-labelledby=\"comments\"><h2 id=\"comments\">Comments") + allTime(row) + "</h2>";
    if (row.comments.empty()) return html + "<p class=\"muted\">No comments.</p></section>\n";
    // Alike comments once, in the order they first came, with how many of
    // the row's comments read so.
    std::vector<std::pair<std::string, size_t>> alike;
    for (const auto &c : row.comments) {
        const auto it = std::find_if(alike.begin(), alike.end(), [&](const auto &a) { return a.first == c; });
        if (it == alike.end())
            alike.emplace_back(c, 1);
        else
            ++it->second;
    }
    html += "<ul class=\"comments\">";
    for (const auto &[text, times] : alike) {
        html += "<li>" + escapeHtml(text);
        if (times > 1) html += "<span class=\"times\"> \u2014 " + escapeHtml(formatCount(times)) + "</span>";
        html += "</li>";
    }
    return html + "</ul></section>\n";
}

std::string sampleHtml(const Row &row) {
    std::string html =
        std::string("<section aria-labelledby=\"sample\"><h2 id=\"sample\">Sample report") + allTime(row) + "</h2>";
    if (!row.sampleOrigin.empty()) {
        html += "<p class=\"muted\">From <code>" + escapeHtml(row.sampleOrigin) + "</code></p>";
    }
    if (row.sampleReport.empty()) return html + "<p class=\"muted\">No sample report.</p></section>\n";
    return html + "<pre class=\"report\">" + escapeHtml(row.sampleReport) + "</pre></section>\n";
}

std::string othersHtml(const Site &site, size_t r, const std::vector<std::string> &pages) {
    // The rows around this one, at most kLinkedRows of them.
    const size_t n = site.rows.size();
    if (n <= 1) return "";
    size_t first = r > kLinkedRows / 2 ? r - kLinkedRows / 2 : 0;
    const size_t last = std::min(n, first + kLinkedRows + 1);
    first = last > kLinkedRows + 1 ? last - kLinkedRows - 1 : 0;
    std::string html =
        "<section aria-labelledby=\"others\"><h2 id=\"others\">Other crashes</h2><ol class=\"others\" start=\"" +
        std::to_string(first + 1) + "\">";
    for (size_t i = first; i < last; ++i) {
        if (i == r) {
            html += "<li><strong>" + wrappableHtml(site.rows[i].title) + "</strong> (this page)</li>";
            continue;
        }
        html += "<li><a href=\"" + escapeHtml(pages[i]) + "\">" + wrappableHtml(site.rows[i].title) +
                "</a> <span class=\"muted\">" + escapeHtml(formatCount(site.rows[i].count)) + "</span></li>";
    }
    return html + "</ol><p><a href=\"index.html\">All crashes</a></p></section>\n";
}

}  // namespace

std::string rowPageHtml(const Site &site, size_t r, const std::vector<std::string> &pages) {
    const Row &row = site.rows[r];
    std::string html = pageHead(rowLabel(row) + " \u2014 " + site.heading);
    html += navHtml(site, r, pages);
    html +=
        "<header><p class=\"muted\">" +
        escapeHtml(site.heading + ": rank " + std::to_string(row.rank) + " of " + std::to_string(site.rows.size())) +
        "</p><h1>" + wrappableHtml(row.title) + badgesHtml(row) + "</h1></header>\n<main>\n";
    html += factsHtml(site, row);
    html += chartHtml(site, row);
    html += dailyChartHtml(row);
    html += breakdownsHtml(row);
    html += correlationsHtml(row);
    html += commentsHtml(row);
    html += sampleHtml(row);
    html += samplesHtml(row);
    html += othersHtml(site, r, pages);
    html += "</main>\n";
    html += pageFoot(site);
    return html;
}

}  // namespace cxr::site
