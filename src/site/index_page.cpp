#include <algorithm>
#include <map>
#include <set>

#include "site/html_escape.h"
#include "site/number_format.h"
#include "site/page_layout.h"
#include "site/site_pages.h"
#include "site/svg_chart.h"
#include "site/trend_html.h"

namespace cxr::site {
namespace {

std::string totalsHtml(const Site &site) {
    const auto item = [](const char *label, uint64_t n) {
        return std::string("<li><div class=\"k\">") + label + "</div><div class=\"v\">" + escapeHtml(formatCount(n)) +
               "</div></li>";
    };
    std::string html =
        "<section aria-labelledby=\"totals\"><h2 id=\"totals\" class=\"visually-hidden\">Totals</h2>"
        "<ul class=\"totals\">";
    html += item("Crashes", site.totals.crashes);
    html += item("Frames", site.totals.frames);
    html += item("Buckets", site.totals.buckets);
    html += item("Rows", site.rows.size());
    html += item("Versions", site.versions.size());
    html += item("Damaged frames", site.totals.damaged);
    return html + "</ul></section>\n";
}

uint64_t countIn(const std::vector<NamedCount> &counts, const std::string &name) {
    for (const auto &c : counts) {
        if (c.name == name) return c.count;
    }
    return 0;
}

// Attribute value listing names separated by spaces; a name holding white
// space could not be matched, so it stays out of the filters.
std::string nameList(const std::vector<NamedCount> &counts) {
    std::string list;
    for (const auto &c : counts) {
        if (c.name.empty() || c.name.find_first_of(" \t\n\r\f") != std::string::npos) continue;
        list += (list.empty() ? "" : " ") + c.name;
    }
    return list;
}

std::string versionChartHtml(const Site &site) {
    BarChart chart;
    chart.title = "Crashes per version";
    for (const auto &v : site.versions) chart.categories.push_back(v.name);
    const size_t charted = std::min(kChartedRows, site.rows.size());
    std::vector<uint64_t> rest;
    for (const auto &v : site.versions) rest.push_back(v.count);
    std::map<std::string, size_t> titles;  // rows of one title, in several session types
    for (size_t r = 0; r < charted; ++r) ++titles[site.rows[r].title];
    for (size_t r = 0; r < charted; ++r) {
        const Row &row = site.rows[r];
        ChartSeries s;
        s.name = titles[row.title] > 1 ? row.title + " (session " + nameList(row.sessionTypes) + ")" : row.title;
        for (size_t v = 0; v < site.versions.size(); ++v) {
            const uint64_t n = countIn(row.versions, site.versions[v].name);
            s.values.push_back(n);
            rest[v] -= std::min(rest[v], n);
        }
        chart.series.push_back(std::move(s));
    }
    if (std::any_of(rest.begin(), rest.end(), [](uint64_t n) { return n != 0; })) {
        chart.series.push_back({"other", rest, true});
    }
    std::string html = "<section aria-labelledby=\"per-version\"><h2 id=\"per-version\">Crashes per version</h2>";
    if (site.versions.empty()) return html + "<p class=\"muted\">No crashes in the selection.</p></section>\n";
    html += "<figure><div class=\"chart-wrap\">" + barChartSvg(chart) + "</div><figcaption>";
    html += escapeHtml(site.rows.size() > charted
                           ? "Stacked by the top " + std::to_string(charted) + " rows; the rest as \u201cother\u201d."
                           : std::string("Stacked by row."));
    html += legendHtml(chart) + "</figcaption></figure></section>\n";
    return html;
}

std::string optionsHtml(const std::set<std::string> &values, const std::vector<std::string> &order) {
    std::string html = "<option value=\"\">All</option>";
    for (const auto &v : order) {
        if (values.count(v)) html += "<option value=\"" + escapeHtml(v) + "\">" + escapeHtml(v) + "</option>";
    }
    return html;
}

std::string filtersHtml(const Site &site) {
    std::set<std::string> sessions, versions;
    std::vector<std::string> sessionOrder, versionOrder;
    for (const auto &v : site.versions) versionOrder.push_back(v.name);
    for (const auto &row : site.rows) {
        for (const auto &s : row.sessionTypes) {
            if (!sessions.insert(s.name).second) continue;
            sessionOrder.push_back(s.name);
        }
        for (const auto &v : row.versions) {
            if (versions.insert(v.name).second &&
                std::find(versionOrder.begin(), versionOrder.end(), v.name) == versionOrder.end()) {
                versionOrder.push_back(v.name);
            }
        }
    }
    std::sort(sessionOrder.begin(), sessionOrder.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::string html = "<form id=\"filters\" class=\"filters\" hidden aria-label=\"Filter the rows\">";
    html += "<label>Session type <select id=\"f-session\" name=\"session\">" + optionsHtml(sessions, sessionOrder) +
            "</select></label>";
    html += "<label>Version <select id=\"f-version\" name=\"version\">" + optionsHtml(versions, versionOrder) +
            "</select></label>";
    html += "<output id=\"f-status\" for=\"f-session f-version\"></output></form>\n";
    return html;
}

std::string tableHtml(const Site &site, const std::vector<std::string> &pages) {
    std::string html = "<div class=\"table-wrap\"><table id=\"top\"><caption>";
    html += escapeHtml(site.heading + ", ranked by crash count: " + formatCount(site.rows.size()) +
                       (site.rows.size() == 1 ? " row" : " rows"));
    html +=
        "</caption>\n<thead><tr>"
        "<th scope=\"col\" class=\"num\" data-sort=\"num\">Rank</th>"
        "<th scope=\"col\" data-sort=\"text\">Title</th>"
        "<th scope=\"col\" class=\"num\" data-sort=\"num\">Crashes</th>"
        "<th scope=\"col\" data-sort=\"num\">Share</th>"
        "<th scope=\"col\" data-sort=\"num\">Versions</th>"
        "<th scope=\"col\" class=\"num\" data-sort=\"num\">Share change</th>"
        "<th scope=\"col\" class=\"col-exc\" data-sort=\"text\">Exception</th>"
        "<th scope=\"col\" class=\"col-sess\" data-sort=\"text\">Session</th>";
    const bool trends = showsTrends(site);
    if (trends) html += "<th scope=\"col\" data-sort=\"num\">Trend</th>";
    html += "</tr></thead>\n<tbody>\n";
    for (size_t i = 0; i < site.rows.size(); ++i) {
        const Row &row = site.rows[i];
        size_t firstIndex = site.versions.size();
        for (size_t v = 0; v < site.versions.size(); ++v) {
            if (site.versions[v].name == row.firstVersion) firstIndex = v;
        }
        html += "<tr data-sessions=\"" + escapeHtml(nameList(row.sessionTypes)) + "\" data-versions=\"" +
                escapeHtml(nameList(row.versions)) + "\">";
        html += "<td class=\"num\">" + escapeHtml(std::to_string(row.rank)) + "</td>";
        html += "<th scope=\"row\"><a href=\"" + escapeHtml(pages[i]) + "\">" + escapeHtml(row.title) + "</a>" +
                badgesHtml(row);
        std::string sigs;
        for (const auto &s : row.signatures) sigs += (sigs.empty() ? "" : " ") + s;
        if (!sigs.empty()) html += "<div class=\"sigs\">" + escapeHtml(sigs) + "</div>";
        html += "</th>";
        html += "<td class=\"num\" data-key=\"" + escapeHtml(std::to_string(row.count)) + "\">" +
                escapeHtml(formatCount(row.count)) + "</td>";
        char share[32];
        std::snprintf(share, sizeof share, "%.9f", row.share);
        html += "<td class=\"sharecell\" data-key=\"" + escapeHtml(share) + "\">" + shareBarSvg(row.share) +
                escapeHtml(formatShare(row.share)) + "</td>";
        html += "<td data-key=\"" + escapeHtml(std::to_string(firstIndex)) + "\">" + escapeHtml(versionRange(row)) +
                "</td>";
        std::string deltaKey;
        if (row.delta) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.6f", *row.delta);
            deltaKey = buf;
        }
        html += "<td class=\"num\" data-key=\"" + escapeHtml(deltaKey) + "\">" + escapeHtml(formatDelta(row.delta)) +
                "</td>";
        html += "<td class=\"col-exc\">" + escapeHtml(row.exceptionName) + "</td>";
        html += "<td class=\"col-sess\">" + escapeHtml(nameList(row.sessionTypes)) + "</td>";
        if (trends) html += trendCellHtml(row);
        html += "</tr>\n";
    }
    if (site.rows.empty()) html += "<tr><td colspan=\"8\" class=\"muted\">No crashes in the selection.</td></tr>\n";
    html += "</tbody></table></div>\n";
    return html;
}

// The files whose indexing stopped short, one an item; nothing without any.
std::string stuckHtml(const Site &site) {
    if (site.stuck.empty()) return "";
    std::string html = "<section aria-labelledby=\"stuck\"><h2 id=\"stuck\">Files stopped short</h2><p>";
    html += escapeHtml(formatCount(site.stuck.size()) + (site.stuck.size() == 1 ? " file" : " files") +
                       " of the crash tree could not be indexed to the end; the rest waits for the next run.");
    html += "</p><ul class=\"stuck\">";
    for (const StuckFile &f : site.stuck)
        html += "<li><code>" + escapeHtml(f.path) + "</code> " +
                escapeHtml("(" + f.source + "), offset " + std::to_string(f.offset) + ": " + f.reason) + "</li>";
    return html + "</ul></section>\n";
}

}  // namespace

std::string indexPageHtml(const Site &site, const std::vector<std::string> &pages) {
    std::string html = pageHead(site.selection.empty() ? site.heading : site.heading + " \u2014 " + site.selection);
    html += "<header><h1>" + escapeHtml(site.heading) + "</h1>";
    if (!site.selection.empty()) html += "<p class=\"selection\">" + escapeHtml(site.selection) + "</p>";
    html += "</header>\n<main>\n";
    html += totalsHtml(site);
    html += versionChartHtml(site);
    html += "<section aria-labelledby=\"crashers\"><h2 id=\"crashers\">" + escapeHtml(site.heading) + "</h2>\n";
    html += filtersHtml(site);
    html += tableHtml(site, pages);
    html += "</section>\n";
    html += stuckHtml(site);
    html += "</main>\n";
    html += pageFoot(site);
    return html;
}

}  // namespace cxr::site
