#include "site/triage_badge.h"

#include <cctype>

#include "site/html_escape.h"

namespace cxr::site {

bool isWebUrl(std::string_view url) {
    std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return false;
    std::string scheme;
    for (char c : url.substr(0, schemeEnd)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return false;
    const std::string_view rest = url.substr(schemeEnd + 3);
    if (rest.empty() || rest.front() == '/') return false;
    // Printable ASCII only, without the characters a URI never holds as
    // they are.
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7f ||
            std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    return true;
}

std::string stateBadgeHtml(const Row &row) {
    if (row.state.empty() || row.state == "open") return "";
    std::string html = " <span class=\"badge state-" + escapeHtml(row.state) + "\"";
    if (!row.stateDetail.empty()) html += " title=\"" + escapeHtml(row.stateDetail) + "\"";
    return html + ">" + escapeHtml(row.state) + "</span>";
}

std::string bugHtml(const Row &row) {
    if (row.bug.empty()) return "";
    if (!isWebUrl(row.bug)) return escapeHtml(row.bug);
    return "<a class=\"bug\" rel=\"noopener noreferrer\" href=\"" + escapeHtml(row.bug) + "\">" + escapeHtml(row.bug) +
           "</a>";
}

std::string regressedHtml(const Site &site, const std::vector<std::string> &pages) {
    std::string items;
    for (std::size_t i = 0; i < site.rows.size() && i < pages.size(); ++i) {
        const Row &row = site.rows[i];
        if (row.state != "regressed") continue;
        items +=
            "<li>" + (pages[i].empty() ? escapeHtml(row.title)
                                       : "<a href=\"" + escapeHtml(pages[i]) + "\">" + escapeHtml(row.title) + "</a>");
        if (!row.stateDetail.empty()) items += " <span class=\"muted\">" + escapeHtml(row.stateDetail) + "</span>";
        const std::string bug = bugHtml(row);
        if (!bug.empty()) items += " \u2014 " + bug;
        items += "</li>";
    }
    if (items.empty()) return "";
    return "<section aria-labelledby=\"regressed\"><h2 id=\"regressed\">Regressed</h2><ul class=\"regressed\">" +
           items + "</ul></section>\n";
}

}  // namespace cxr::site
