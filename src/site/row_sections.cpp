/*
 * Renders two optional sections of a row's page, each as a complete section element or as an empty
 * string, so a caller can append the result without testing the row first. Text from the row
 * passes through escapeHtml, since values and reports may contain markup characters.
 */
#include "site/row_sections.h"

#include "site/html_escape.h"
#include "site/number_format.h"

namespace cxr::site {

std::string correlationsHtml(const Row &row) {
    // No value means correlations were not asked for, and the section is left out. An empty list
    // means none was found, which the page says below.
    if (!row.correlations) return "";
    std::string html = "<section aria-labelledby=\"correlations\"><h2 id=\"correlations\">Correlations</h2>";
    if (row.correlations->empty())
        return html + "<p class=\"muted\">No attribute is in enough of this row's crashes.</p></section>\n";
    html +=
        "<div class=\"table-wrap\"><table class=\"breakdown\"><caption>Share in this row against the share in all "
        "crashes</caption>\n<thead><tr><th scope=\"col\">Kind</th><th scope=\"col\">Value</th>"
        "<th scope=\"col\" class=\"num\">In this row</th><th scope=\"col\" class=\"num\">In all</th>"
        "<th scope=\"col\" class=\"num\">Difference</th></tr></thead>\n<tbody>";
    // The difference is stored as a fraction while formatDelta takes percentage points, hence the
    // factor 100: shares of 0.5 and 0.25 differ by 0.25, shown as "+25.0 pp".
    for (const Correlation &c : *row.correlations)
        html += "<tr><td>" + escapeHtml(c.kind) + "</td><th scope=\"row\"><code>" + escapeHtml(c.value) +
                "</code></th><td class=\"num\">" + escapeHtml(formatShare(c.inRow)) + "</td><td class=\"num\">" +
                escapeHtml(formatShare(c.overall)) + "</td><td class=\"num\">" +
                escapeHtml(formatDelta(100 * c.difference)) + "</td></tr>\n";
    return html + "</tbody></table></div></section>\n";
}

std::string samplesHtml(const Row &row) {
    if (row.samples.empty()) return "";
    std::string html =
        "<section aria-labelledby=\"samples\"><h2 id=\"samples\">Samples of the newest versions</h2>"
        "<ul class=\"samples\">";
    // Samples keep the order of the list. The report sits in a pre element so that its line breaks
    // and columns survive.
    for (const Sample &s : row.samples)
        html += "<li><h3>Version " + escapeHtml(s.version) + "</h3><p class=\"muted\">From <code>" +
                escapeHtml(s.origin) + "</code></p><pre class=\"report\">" + escapeHtml(s.report) + "</pre></li>";
    return html + "</ul></section>\n";
}

}  // namespace cxr::site
