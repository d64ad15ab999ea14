// The two kinds of page of the site, as HTML text.
#pragma once

#include <string>
#include <vector>

#include "site/site_model.h"

namespace cxr::site {

// How many of the top rows the index chart shows apart; the rest are "other".
inline constexpr size_t kChartedRows = 7;

// index.html: totals, crashes per version stacked by the top rows, the
// filters and the top-crashers table. `pages` are rowPageNames(site.rows).
std::string indexPageHtml(const Site &site, const std::vector<std::string> &pages);

// The page of site.views[view]: index.html's content for that selection,
// its rows linking to the pages of the same rows in `pages` (the main
// rows' pages), where there is one.
std::string viewPageHtml(const Site &site, size_t view, const std::vector<std::string> &pages);

// The page of site.rows[row]: its numbers, chart, breakdowns, comments,
// sample report and links to the other rows.
std::string rowPageHtml(const Site &site, size_t row, const std::vector<std::string> &pages);

}  // namespace cxr::site
