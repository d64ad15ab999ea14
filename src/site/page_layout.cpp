#include "site/page_layout.h"

#include <cstdint>
#include <cstdio>
#include <unordered_set>

#include "site/html_escape.h"
#include "site/number_format.h"
#include "site/site_assets.h"
#include "site/svg_chart.h"
#include "site/trend_html.h"
#include "site/triage_badge.h"
#include "text/fnv_hash.h"
#include "tree/placeholders.h"

namespace cxr::site {
std::string contentSecurityPolicy() {
    return "default-src 'none'; style-src 'self'; script-src 'self'; base-uri 'none'; form-action 'none'";
}

std::string_view styleSheet() { return assets::style; }

std::string_view script() { return assets::script; }

std::string pageHead(std::string_view title) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    html += escapeHtml(contentSecurityPolicy());
    html += "\">\n<meta name=\"generator\" content=\"cxrtop\">\n<title>";
    html += escapeHtml(title);
    html += "</title>\n<link rel=\"stylesheet\" href=\"";
    html += kStyleName;
    html += "\">\n</head>\n<body>\n";
    return html;
}

std::string pageFoot(const Site &site) {
    std::string html = "<footer><p>";
    html += escapeHtml(site.generated.empty() ? std::string("Made by cxrtop.") : site.generated);
    html += "</p></footer>\n<script src=\"";
    html += kScriptName;
    html += "\"></script>\n</body>\n</html>\n";
    return html;
}

// The result runs parallel to `rows`, and the writer relies on that index. A name depends on the
// key alone, not on the rank, except that a collision is settled by row order.
std::vector<std::string> rowPageNames(const std::vector<Row> &rows) {
    std::vector<std::string> names;
    std::unordered_set<std::string> used;
    for (const Row &row : rows) {
        // 16 hex digits and the terminating zero.
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(cxr::text::fnv1a64(row.key)));
        std::string name = std::string("crash-") + hash + ".html";
        // The first row with a hash keeps the plain name, the next gets "-2", then "-3". Rows with
        // equal keys take the same path.
        for (int n = 2; used.count(name); ++n) name = std::string("crash-") + hash + "-" + std::to_string(n) + ".html";
        used.insert(name);
        names.push_back(name);
    }
    return names;
}

std::string viewDataName(const View &view) {
    return std::string("view-") + (view.merged ? "merged" : "split") + "-s" +
           (view.session.empty() ? "all" : view.session) + "-v" + (view.version.empty() ? "all" : view.version) + ".js";
}

namespace {

// "all", or 1 to 5 digits; with `dotted`, two such numbers joined by a dot.
bool isViewPart(std::string_view part, bool dotted) {
    if (part == "all") return true;
    const auto digits = [](std::string_view d) {
        return !d.empty() && d.size() <= 5 && d.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!dotted) return digits(part);
    const size_t dot = part.find('.');
    // Split at the first dot, so "1.2" passes, while "1.2.3" fails because its second part still
    // holds a dot.
    return dot != std::string_view::npos && digits(part.substr(0, dot)) && digits(part.substr(dot + 1));
}

// A view's name with `suffix`: ".js", or ".html" for the pages of views
// that sites of earlier versions wrote.
bool isViewName(std::string_view name, std::string_view suffix) {
    for (const std::string_view kind : {"view-split-s", "view-merged-s"}) {
        if (name.substr(0, kind.size()) != kind) continue;
        if (name.size() < kind.size() + suffix.size() || name.substr(name.size() - suffix.size()) != suffix)
            return false;
        const std::string_view middle = name.substr(kind.size(), name.size() - kind.size() - suffix.size());
        const size_t v = middle.find("-v");
        return v != std::string_view::npos && isViewPart(middle.substr(0, v), false) &&
               isViewPart(middle.substr(v + 2), true);
    }
    return false;
}

}  // namespace

bool isSitePageName(std::string_view name) {
    if (name == "index.html" || name == kStyleName || name == kScriptName || isViewName(name, ".js") ||
        isViewName(name, ".html"))
        return true;
    const std::string_view prefix = "crash-", suffix = ".html";
    if (name.size() < prefix.size() + 16 + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix) {
        return false;
    }
    const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    for (size_t i = 0; i < 16; ++i) {
        const char c = middle[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    if (middle.size() == 16) return true;
    if (middle[16] != '-' || middle.size() == 17 || middle.size() > 27) return false;
    for (char c : middle.substr(17)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string rankLabel(int rank) {
    std::string text(1, '#');
    text += std::to_string(rank);
    return text;
}

std::string sessionLabel(const SessionNames &names, const std::string &id) {
    const auto it = names.find(id);
    return it == names.end() ? id : it->second;
}

std::string sessionsLabel(const SessionNames &names, const Row &row) {
    std::string text;
    for (const NamedCount &s : row.sessionTypes) text += (text.empty() ? "" : ", ") + sessionLabel(names, s.name);
    return text;
}

// Each badge made here starts with a space, so the result can follow a title directly.
std::string badgesHtml(const Row &row) {
    std::string html;
    if (row.isNew) html += " <span class=\"badge new\" title=\"first seen in the newest version\">new</span>";
    if (row.isGone) html += " <span class=\"badge gone\" title=\"not seen in the newest version\">gone</span>";
    return html + stateBadgeHtml(row) + trendBadgesHtml(row);
}

std::string exceptionHtml(const Row &row) {
    std::string html = escapeHtml(row.exceptionName);
    if (row.exceptionCode) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", *row.exceptionCode);
        // The code needs no escaping, being only "0x" and hex digits; the space is left out when
        // there is no name before it.
        html += std::string(html.empty() ? "" : " ") + "<code class=\"code\">" + code + "</code>";
    }
    return html;
}

// Plain text, not HTML. A missing last version is treated like one equal to the first.
std::string versionRange(const Row &row) {
    if (row.firstVersion.empty()) return "";
    if (row.lastVersion.empty() || row.lastVersion == row.firstVersion) return row.firstVersion;
    return row.firstVersion + " \u2013 " + row.lastVersion;
}

std::string breakdownTable(std::string_view caption, std::string_view nameHeader,
                           const std::vector<NamedCount> &counts) {
    std::string html = "<div class=\"table-wrap\"><table class=\"breakdown\"><caption>";
    html += escapeHtml(caption);
    html += "</caption>\n<thead><tr><th scope=\"col\">";
    html += escapeHtml(nameHeader);
    html += "</th><th scope=\"col\" class=\"num\">Crashes</th><th scope=\"col\">Share</th></tr></thead>\n<tbody>";
    // Shares are taken of the sum of this list, not of the row's count: counts of 3 and 1 show as
    // 75.0% and 25.0%.
    uint64_t total = 0;
    for (const auto &c : counts) total += c.count;
    for (const auto &c : counts) {
        // With all counts zero the share is 0, which avoids a division by zero and shows "0%".
        const double share = total ? static_cast<double>(c.count) / static_cast<double>(total) : 0;
        // An entry without a name still gets its line, under the placeholder, so the shares shown
        // cover the whole total.
        html += "<tr><th scope=\"row\">" + escapeHtml(c.name.empty() ? std::string(tree::kNoName) : c.name) +
                "</th><td class=\"num\">" + escapeHtml(formatCount(c.count)) + "</td><td class=\"sharecell\">" +
                shareBarSvg(share) + escapeHtml(formatShare(share)) + "</td></tr>\n";
    }
    if (counts.empty()) html += "<tr><td colspan=\"3\" class=\"muted\">None recorded</td></tr>\n";
    html += "</tbody></table></div>\n";
    return html;
}

}  // namespace cxr::site
