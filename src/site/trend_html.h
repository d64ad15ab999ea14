// A row's crashes over a window of days on the site (cxrtop --html with
// --since): the sparkline and the rank's move in the table, the badges of
// a row first seen in the window and of one that spikes ("rising"), and
// the chart of crashes per day on the row's page. Each gives nothing for
// a row without a trend.
#pragma once

#include <string>

#include "site/site_model.h"

namespace cxr::site {

// Whether the site shows a window of days (any row has a trend).
bool showsTrends(const Site &site);

// The table cell of a row: its sparkline, one bar a day of the window,
// and with a comparison its move (an arrow up or down with the places, or
// "new").
std::string trendCellHtml(const Row &row);

// " new in window" and " rising" badges, after the title.
std::string trendBadgesHtml(const Row &row);

// The section of the row's page with its crashes per day.
std::string dailyChartHtml(const Row &row);

}  // namespace cxr::site
