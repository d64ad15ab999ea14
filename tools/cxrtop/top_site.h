// The top crashers as a static web site (cxrtop --html): the rows of the
// index turned into the site's view model, each with its sample record
// read from the crash tree and shown as its text report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "names/id_names.h"
#include "query/title_groups.h"
#include "query/top_query.h"
#include "query/window_table.h"
#include "site/site_model.h"

namespace cxr::tool {

struct SiteSource {
    std::string crashDir;             // the sample frames' files are relative to it; empty: none to read
    cxr_mapcat_t *catalog = nullptr;  // symbolizes the sample reports when set; its maps are only read
    std::string selection;            // what was selected, in words
    std::string generated;            // the pages' footer
    // The names of the ids of session types, platforms and languages shown
    // beside them; none when null.
    const cxr::names::IdNames *names = nullptr;
    // Completes the rows by title before they make a site (their triage
    // states); none when unset.
    std::function<void(cxr::index::TitleTable &)> completeTitles;
};

// Names the session types `ids` in site.sessionNames, those names gives a
// name; nothing without names.
void nameSessions(cxr::site::Site &site, const std::vector<uint16_t> &ids, const cxr::names::IdNames *names);

// The site of the rows by title. The chart of crashes per version counts
// every bucket of the selection (rows.versions), the rows not shown as
// "other".
cxr::site::Site siteOf(const cxr::index::TitleTable &rows, const SiteSource &source);

// The site of the rows by title of a window of days: as above, each row
// with its trend (its days, rank change, spike, first seen in the window).
cxr::site::Site siteOf(const cxr::index::WindowTable &rows, const SiteSource &source);

// The site of the rows by bucket: the first `limit` buckets (0: all) are
// the rows; their details must be loaded.
cxr::site::Site siteOf(const cxr::index::TopTable &buckets, int64_t limit, const SiteSource &source);

// What names a row by title of the site across runs (site::Row::key).
std::string titleKey(bool acrossSessions, const cxr::index::TitleRow &row);

// Adds the site's summaries (Regressed, New in this version and, with
// `window`, Rising) of `every`, every row of the selection with its
// triage set (and their window's figures, one per row); `command` is the
// cxrtop command of the selection, to which each summary's option is
// added to list what it leaves out.
void addSummaries(cxr::site::Site &site, const cxr::index::TitleTable &every,
                  const std::vector<cxr::index::WindowFigures> *window, const std::string &command);

// The text report of the record in the frame at `place` of the crash tree,
// or a line in parentheses saying why there is none (also when the file
// there is not a regular file). Symbolized through catalog when given,
// without writing or removing a cache file beside its maps.
std::string sampleReport(const std::string &crashDir, const cxr::index::FramePlace &place, cxr_mapcat_t *catalog);

}  // namespace cxr::tool
