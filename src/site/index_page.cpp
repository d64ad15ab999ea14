#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>

#include "site/html_escape.h"
#include "site/number_format.h"
#include "site/page_layout.h"
#include "site/site_pages.h"
#include "site/svg_chart.h"
#include "site/trend_html.h"
#include "site/triage_badge.h"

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
    html += "<li><div class=\"k\">Rows</div><div class=\"v\">" +
            escapeHtml(formatRowsShown(site.rows.size(), site.rowsInSelection)) + "</div></li>";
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

std::string versionChartHtml(const Site &site, const SessionNames &names) {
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
        s.name = titles[row.title] > 1 ? row.title + " (session " + sessionsLabel(names, row) + ")" : row.title;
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

// The selection's crashes per day of the window; nothing without one.
std::string dayChartHtml(const Site &site) {
    if (site.days.empty()) return "";
    BarChart chart;
    chart.title = "Crashes per day";
    chart.xLabel = "Day (UTC)";
    ChartSeries series;
    series.name = "Crashes";
    for (const NamedCount &d : site.days) {
        chart.categories.push_back(d.name);
        series.values.push_back(d.count);
    }
    chart.series.push_back(std::move(series));
    return "<section aria-labelledby=\"selection-per-day\"><h2 id=\"selection-per-day\">Crashes per day</h2>"
           "<figure><div class=\"chart-wrap\">" +
           barChartSvg(chart) + "</div></figure></section>\n";
}

std::string optionHtml(const std::string &value, const std::string &label, bool selected,
                       const std::string &attributes = "") {
    return "<option value=\"" + escapeHtml(value) + "\"" + attributes + (selected ? " selected" : "") + ">" +
           escapeHtml(label) + "</option>";
}

// The filters: each choice is a data file of its own (page_layout.h's
// viewDataName), which the script shows; the index's choice is selected.
// A session type lists its versions, so that a session type and a
// version it has no crash in are not sent to a file that is not there.
std::string filtersHtml(const Site &site, const Filters &filters, const SessionNames &names) {
    const View &now = site.view;
    if (filters.sessions.empty() && filters.versions.empty() && !filters.mergeable) return "";
    std::string html = "<form id=\"filters\" class=\"filters\" hidden aria-label=\"Filter the rows\" data-index=\"" +
                       escapeHtml(viewDataName(filters.main)) + "\">";
    if (!filters.sessions.empty()) {
        html += "<label>Session type <select id=\"f-session\" name=\"session\">" +
                optionHtml("", "All", now.session.empty());
        for (const auto &[session, versions] : filters.sessions) {
            std::string list;
            for (const std::string &v : versions) list += (list.empty() ? "" : " ") + v;
            html += optionHtml(session, sessionLabel(names, session), now.session == session,
                               " data-versions=\"" + escapeHtml(list) + "\"");
        }
        html += "</select></label>";
    }
    if (!filters.versions.empty()) {
        html +=
            "<label>Version <select id=\"f-version\" name=\"version\">" + optionHtml("", "All", now.version.empty());
        for (const std::string &v : filters.versions) html += optionHtml(v, v, now.version == v);
        html += "</select></label>";
    }
    if (filters.mergeable) {
        html += "<label>Rows <select id=\"f-rows\" name=\"rows\">" +
                optionHtml("split", "One per session type", !now.merged) +
                optionHtml("merged", "Merged over session types", now.merged) + "</select></label>";
    }
    html += "<output id=\"f-status\" for=\"f-session f-version\"></output></form>\n";
    return html;
}

// links: the page of each row, or empty for a row without one.
std::string captionText(const Site &site) {
    return site.heading + ", ranked by crash count: " + formatRowsShown(site.rows.size(), site.rowsInSelection);
}

// The table's rows, in rank order.
std::string tableRowsHtml(const Site &site, const std::vector<std::string> &links, const SessionNames &names);

std::string tableHtml(const Site &site, const std::vector<std::string> &links, const SessionNames &names) {
    std::string html = "<div class=\"table-wrap\"><table id=\"top\"><caption>";
    html += escapeHtml(captionText(site));
    html +=
        "</caption>\n<thead><tr>"
        "<th scope=\"col\" class=\"num\" data-sort=\"num\">Rank</th>"
        "<th scope=\"col\" data-sort=\"text\">Title</th>"
        "<th scope=\"col\" class=\"num\" data-sort=\"num\">Crashes</th>"
        "<th scope=\"col\" data-sort=\"num\">Share</th>"
        "<th scope=\"col\" class=\"col-ver\" data-sort=\"num\">Versions</th>"
        "<th scope=\"col\" class=\"num col-delta\" data-sort=\"num\">Share change</th>"
        "<th scope=\"col\" class=\"col-exc\" data-sort=\"text\">Exception</th>"
        "<th scope=\"col\" class=\"col-sess\" data-sort=\"text\">Session</th>";
    const bool trends = showsTrends(site);
    if (trends) html += "<th scope=\"col\" data-sort=\"num\">Trend</th>";
    html += "</tr></thead>\n<tbody>\n";
    html += tableRowsHtml(site, links, names);
    html += "</tbody></table></div>\n";
    return html;
}

std::string tableRowsHtml(const Site &site, const std::vector<std::string> &links, const SessionNames &names) {
    const bool trends = showsTrends(site);
    std::string html;
    // Share bars are scaled to the largest row's share, so that they tell
    // the rows apart; the number beside each says the share.
    double largest = 0;
    for (const Row &row : site.rows) largest = std::max(largest, row.share);
    for (size_t i = 0; i < site.rows.size(); ++i) {
        const Row &row = site.rows[i];
        size_t firstIndex = site.versions.size();
        for (size_t v = 0; v < site.versions.size(); ++v) {
            if (site.versions[v].name == row.firstVersion) firstIndex = v;
        }
        html += "<tr data-sessions=\"" + escapeHtml(nameList(row.sessionTypes)) + "\" data-versions=\"" +
                escapeHtml(nameList(row.versions)) + "\">";
        html += "<td class=\"num\">" + escapeHtml(std::to_string(row.rank)) + "</td>";
        html += "<th scope=\"row\">" +
                (links[i].empty() ? "<span class=\"title\">" + wrappableHtml(row.title) + "</span>"
                                  : "<a href=\"" + escapeHtml(links[i]) + "\">" + wrappableHtml(row.title) + "</a>") +
                badgesHtml(row);
        // A signature is one token: lines break between signatures only.
        // The first few stand for the row; its page lists them all.
        std::string sigs;
        for (size_t s = 0; s < row.signatures.size() && s < kListedSignatures; ++s)
            sigs += (sigs.empty() ? "" : " ") + std::string("<span class=\"sig\">") + escapeHtml(row.signatures[s]) +
                    "</span>";
        if (row.signatures.size() > kListedSignatures)
            sigs += " <span class=\"more\">" +
                    escapeHtml(formatCount(row.signatures.size() - kListedSignatures) + " more") + "</span>";
        if (!sigs.empty()) html += "<div class=\"sigs\">" + sigs + "</div>";
        if (!row.bug.empty()) html += "<div class=\"bug\">" + bugHtml(row) + "</div>";
        // On a phone the columns that do not fit are left out; what tells
        // rows apart (session types, versions) stays under the title.
        html += "<div class=\"narrow\">" +
                escapeHtml("Session " + sessionsLabel(names, row) + " \u00b7 " + versionRange(row)) + "</div>";
        html += "</th>";
        html += "<td class=\"num\" data-key=\"" + escapeHtml(std::to_string(row.count)) + "\">" +
                escapeHtml(formatCount(row.count)) + "</td>";
        char share[32];
        std::snprintf(share, sizeof share, "%.9f", row.share);
        html += "<td class=\"sharecell\" data-key=\"" + escapeHtml(share) + "\">" +
                shareBarSvg(largest > 0 ? row.share / largest : 0) + escapeHtml(formatShare(row.share)) + "</td>";
        html += "<td class=\"col-ver\" data-key=\"" + escapeHtml(std::to_string(firstIndex)) + "\">" +
                escapeHtml(versionRange(row)) + "</td>";
        std::string deltaKey;
        if (row.delta) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.6f", *row.delta);
            deltaKey = buf;
        }
        html += "<td class=\"num col-delta\" data-key=\"" + escapeHtml(deltaKey) + "\">" +
                escapeHtml(formatDelta(row.delta)) + "</td>";
        html += "<td class=\"col-exc\">" + exceptionHtml(row) + "</td>";
        html += "<td class=\"col-sess\">" + escapeHtml(sessionsLabel(names, row)) + "</td>";
        if (trends) html += trendCellHtml(row);
        html += "</tr>\n";
    }
    if (site.rows.empty()) html += "<tr><td colspan=\"8\" class=\"muted\">No crashes in the selection.</td></tr>\n";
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

// The sections over every row of the selection, each item linked to its
// row's page where the site has one, and what the list leaves out with
// the command that lists it.
std::string summariesHtml(const Site &site, const std::vector<std::string> &links) {
    std::map<std::string, std::string> pageOf;
    for (size_t i = 0; i < site.rows.size() && i < links.size(); ++i)
        if (!links[i].empty()) pageOf.emplace(site.rows[i].key, links[i]);
    std::string html;
    for (const Summary &s : site.summaries) {
        if (s.items.empty() && s.more == 0) continue;
        html += "<section aria-labelledby=\"" + escapeHtml(s.id) + "\"><h2 id=\"" + escapeHtml(s.id) + "\">" +
                escapeHtml(s.heading) + "</h2><ul class=\"summary " + escapeHtml(s.id) + "\">";
        for (const SummaryItem &item : s.items) {
            const auto page = pageOf.find(item.key);
            html += "<li><span class=\"muted\">" + escapeHtml(rankLabel(item.rank)) + "</span> " +
                    (page == pageOf.end()
                         ? wrappableHtml(item.title)
                         : "<a href=\"" + escapeHtml(page->second) + "\">" + wrappableHtml(item.title) + "</a>");
            if (!item.detail.empty()) html += " <span class=\"muted\">" + escapeHtml(item.detail) + "</span>";
            html += "</li>";
        }
        html += "</ul>";
        if (s.more > 0)
            html += "<p class=\"more\">" + escapeHtml(formatCount(s.more) + " more: ") + "<code>" +
                    escapeHtml(s.moreCommand) + "</code></p>";
        html += "</section>\n";
    }
    return html;
}

// The parts of a selection's page that its filters' views replace.
struct SelectionParts {
    std::string title, summaries, figures, caption, rows, stuck;
};

// A view of one version leaves out the chart of crashes per version: its
// one bar is the table's rows.
SelectionParts selectionParts(const Site &site, const std::vector<std::string> &links, const SessionNames &names,
                              bool perVersion = true) {
    SelectionParts p;
    p.title = site.selection.empty() ? site.heading : site.heading + " \u2014 " + site.selection;
    // The index's sections over every row of its selection; a view's
    // regressed rows among its own.
    p.summaries = site.summaries.empty() ? regressedHtml(site, links) : summariesHtml(site, links);
    p.figures = totalsHtml(site) + (perVersion ? versionChartHtml(site, names) : std::string()) + dayChartHtml(site);
    p.caption = captionText(site);
    p.rows = tableRowsHtml(site, links, names);
    p.stuck = stuckHtml(site);
    return p;
}

// index.html: the selection's totals, chart and table; the filters the
// site offers.
std::string selectionPageHtml(const Site &site, const Filters &filters, const std::vector<std::string> &links,
                              const SessionNames &names) {
    const SelectionParts parts = selectionParts(site, links, names);
    std::string html = pageHead(parts.title);
    html += "<header><h1>" + escapeHtml(site.heading) + "</h1>";
    if (!site.selection.empty()) html += "<p class=\"selection\">" + escapeHtml(site.selection) + "</p>";
    html += "</header>\n<main>\n";
    html += "<div id=\"selection-summaries\">" + parts.summaries + "</div>\n";
    html += "<div id=\"selection-figures\">" + parts.figures + "</div>\n";
    html += "<section aria-labelledby=\"crashers\"><h2 id=\"crashers\">" + escapeHtml(site.heading) + "</h2>\n";
    html += filtersHtml(site, filters, names);
    html += tableHtml(site, links, names);
    html += "</section>\n";
    html += "<div id=\"selection-stuck\">" + parts.stuck + "</div>\n";
    html += "</main>\n";
    html += pageFoot(site);
    return html;
}

// `text` as a JavaScript string in single quotes: quotes, backslashes
// and control characters escaped, and the two line separators JavaScript
// once refused, so that no text ends the string (a data file is a script
// of its own: no markup around it to end). Single quotes, as the pages'
// HTML quotes its attributes in double quotes and escapes the single
// quotes of texts: seldom anything to escape.
std::string jsString(std::string_view text) {
    std::string out = "'";
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

// The page of each row of a view: the main rows' page of the same row,
// where there is one.
std::vector<std::string> viewLinks(const Site &site, size_t view, const std::vector<std::string> &pages) {
    std::map<std::string, std::string> pageOf;
    for (size_t i = 0; i < site.rows.size() && i < pages.size(); ++i) pageOf.emplace(site.rows[i].key, pages[i]);
    std::vector<std::string> links;
    for (const Row &row : site.views.at(view).rows) {
        const auto it = pageOf.find(row.key);
        links.push_back(it == pageOf.end() ? std::string() : it->second);
    }
    return links;
}

}  // namespace

std::string indexPageHtml(const Site &site, const std::vector<std::string> &pages) {
    return selectionPageHtml(site, site.filters, pages, site.sessionNames);
}

std::string viewPartsHtml(const Site &site, size_t view, const std::vector<std::string> &pages) {
    const SelectionParts p = selectionParts(site.views.at(view), viewLinks(site, view, pages), site.sessionNames,
                                            site.views.at(view).view.version.empty());
    return p.summaries + p.figures + escapeHtml(p.caption) + p.rows + p.stuck;
}

std::string viewDataJs(const Site &site, size_t view, const std::vector<std::string> &pages) {
    const Site &shown = site.views.at(view);
    const SelectionParts p =
        selectionParts(shown, viewLinks(site, view, pages), site.sessionNames, shown.view.version.empty());
    return "cxrSiteView({view: " + jsString(viewDataName(shown.view)) + ", title: " + jsString(p.title) +
           ", selection: " + jsString(shown.selection) + ", caption: " + jsString(p.caption) +
           ",\nrows: " + jsString(p.rows) + ",\nhtml: {'selection-summaries': " + jsString(p.summaries) +
           ",\n'selection-figures': " + jsString(p.figures) + ",\n'selection-stuck': " + jsString(p.stuck) + "}});\n";
}

}  // namespace cxr::site
