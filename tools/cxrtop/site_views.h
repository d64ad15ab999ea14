// The selections the site's filters offer: every session type and version
// of the report's selection, alone and together, and for rows by title
// both one row per session type and rows merged over session types (of
// every session type: merged within one, they are its own rows). Each is
// made from the same sums as cxrtop's own output of that selection (only
// what the table shows), so a filtered view is exact; rows by title
// without a window from one read of the whole selection's sums.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cxrtop/top_site.h"
#include "db/database.h"
#include "query/session_versions.h"
#include "query/top_query.h"
#include "site/site_model.h"

namespace cxr::tool {

// The selection in words, for a page's header.
using SelectionText = std::function<std::string(const cxr::index::TopSelection &)>;

// The site of the rows by bucket of the selection: every bucket counted,
// the first selection.limit ones read in detail.
cxr::site::Site bucketSite(cxr::db::Database &db, const cxr::index::TopSelection &selection, const SiteSource &source);

// Fills site.filters and site.views for the site of `selection` (its
// main view); rows by title when byTitle. Throws what the readers throw.
// With a window, each view's rows are the window's (rows by title, one
// per session type), and the filters offer the session types and versions
// `held` names (those with crashes in the window; every one of the
// selection when null).
void addSiteViews(cxr::site::Site &site, cxr::db::Database &db, const cxr::index::TopSelection &selection, bool byTitle,
                  const SiteSource &source, const SelectionText &describe,
                  const std::optional<cxr::index::TimeWindow> &window = std::nullopt,
                  const std::vector<cxr::index::SessionVersion> *held = nullptr);

// The cxrtop command of the selection (and window): "cxrtop --session 3".
std::string selectionCommand(const cxr::index::TopSelection &selection,
                             const std::optional<cxr::index::TimeWindow> &window);

// Reads every row by title of the selection (of the window, when given)
// and adds the site's summaries of them (addSummaries) and, with a
// window, the selection's crashes per day. Returns the session types and
// versions the rows have crashes in, in order.
std::vector<cxr::index::SessionVersion> addSelectionSummaries(cxr::site::Site &site, cxr::db::Database &db,
                                                              const cxr::index::TopSelection &selection,
                                                              const std::optional<cxr::index::TimeWindow> &window,
                                                              const SiteSource &source);

}  // namespace cxr::tool
