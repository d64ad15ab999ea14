// A row's triage on the site: its state as a badge, its bug as a link
// (only for an http or https URL; any other text is shown, never linked),
// and the section of regressed rows the index page opens with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "site/site_model.h"

namespace cxr::site {

// Whether url is an http or https URL that may be a link: the scheme (any
// case), "://", a host, and printable ASCII only, without white space and
// the characters a URI never holds as they are (" < > \ ^ ` { | }).
bool isWebUrl(std::string_view url);

// " <span class="badge state-...">...</span>" for a row that is not open
// (nothing for an open row or one without triage).
std::string stateBadgeHtml(const Row &row);

// The row's bug: a link for a web URL, the escaped text otherwise; empty
// without one.
std::string bugHtml(const Row &row);

// The section "Regressed": a list of the regressed rows, each linked to
// its page (pages, by row); nothing when no row is regressed.
std::string regressedHtml(const Site &site, const std::vector<std::string> &pages);

}  // namespace cxr::site
