// The two kinds of page of the site, as HTML text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "site/site_model.h"

namespace cxr::site {

// How many of the top rows the index chart shows apart; the rest are "other".
inline constexpr size_t kChartedRows = 7;

// index.html: totals, crashes per version stacked by the top rows, the
// filters and the top-crashers table. `pages` are rowPageNames(site.rows).
std::string indexPageHtml(const Site &site, const std::vector<std::string> &pages);

// The data file of site.views[view], which index.html's script reads when
// the filters choose that selection: a call of cxrSiteView with the
// view's name, its page title and selection in words, and the HTML of
// the parts of index.html it replaces (regressed rows, totals and charts,
// table, stuck
// files; a view of one version without the chart of crashes per version),
// every text in it escaped as on a page and the whole as JavaScript
// strings. Its rows link to the pages of the same rows in `pages` (the
// main rows' pages), where there is one.
std::string viewDataJs(const Site &site, size_t view, const std::vector<std::string> &pages);
// Those parts of the view as HTML, one after the other.
std::string viewPartsHtml(const Site &site, size_t view, const std::vector<std::string> &pages);

// The page of site.rows[row]: its numbers, chart, breakdowns, comments,
// sample report and links to the other rows.
std::string rowPageHtml(const Site &site, size_t row, const std::vector<std::string> &pages);

}  // namespace cxr::site
