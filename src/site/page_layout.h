// What every page of the site shares: the document around the content (with
// its style sheet, script and content security policy), the site's file
// names, and the pieces both kinds of page show.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "site/site_model.h"

namespace cxr::site {

// The policy every page carries: nothing is loaded from anywhere but the
// site's own folder, no script or style inside a page runs or applies.
std::string contentSecurityPolicy();

// The style sheet and the script every page loads, files of the site.
inline constexpr char kStyleName[] = "site.css";
inline constexpr char kScriptName[] = "site.js";
std::string_view styleSheet();
std::string_view script();

// From <!DOCTYPE html> to the opening <body>.
std::string pageHead(std::string_view title);
// The footer, the script and the end of the document.
std::string pageFoot(const Site &site);

// File name of each row's page, in row order: "crash-" and 16 hex digits of
// a hash of the row's key, and "-2", "-3"... for rows whose keys collide.
std::vector<std::string> rowPageNames(const std::vector<Row> &rows);
// File name of a view's data file: "view-", "split" or "merged", "-s" and
// the session type or "all", "-v" and the version or "all", ".js"; for
// example "view-merged-sall-v1.10.js". The script of the filters makes the
// same names.
std::string viewDataName(const View &view);
// Whether `name` is one of the names the site gives its files (and the
// pages of views earlier versions wrote, view-*.html, so that a run over
// such a site removes them).
bool isSitePageName(std::string_view name);

// A session type's id as the pages show it: with its name when
// site.sessionNames gives one ("3 Multiplayer"), else the id.
// (A view's page names them as the main site does.)
using SessionNames = std::map<std::string, std::string>;
std::string sessionLabel(const SessionNames &names, const std::string &id);
// The row's session types so, joined by ", ".
std::string sessionsLabel(const SessionNames &names, const Row &row);

// How many of a row's signatures the table lists; "N more" says the rest.
inline constexpr size_t kListedSignatures = 3;

// "#3": a row's rank as the pages name it.
std::string rankLabel(int rank);

// "new" / "gone" badges of a row (empty when neither).
std::string badgesHtml(const Row &row);
// A row's exception: its name and, when known, its code in hexadecimal,
// "Access violation <code>0xC0000005</code>", as HTML.
std::string exceptionHtml(const Row &row);
// "1.1 – 1.4", or the one version.
std::string versionRange(const Row &row);
// A table of names, counts and share bars under `caption`.
std::string breakdownTable(std::string_view caption, std::string_view nameHeader,
                           const std::vector<NamedCount> &counts);

}  // namespace cxr::site
