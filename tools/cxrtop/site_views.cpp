#include "cxrtop/site_views.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "query/selection_views.h"
#include "query/session_versions.h"
#include "query/title_table.h"
#include "text/time_parse.h"
#include "tree/crash_tree.h"

namespace cxr::tool {
namespace {

using cxr::index::TopSelection;
using cxr::tree::Version;

// A view's site: the table's rows, without sample reports (the rows'
// own pages are the main site's), so no crash log is read for it. Rows by
// title without a window are made from `every`, when given: the whole
// selection's sums read once.
cxr::site::Site viewSite(cxr::db::Database &db, const TopSelection &sel, bool byTitle, const SiteSource &source,
                         const std::optional<cxr::index::TimeWindow> &window, const cxr::index::SelectionViews *every) {
    SiteSource light = source;
    light.catalog = nullptr;
    light.crashDir.clear();
    cxr::site::Site site;
    if (window) {
        cxr::index::WindowTable rows = cxr::index::loadWindowTable(db, sel, *window, cxr::index::TitleDetail::Table);
        if (source.completeTitles) source.completeTitles(rows.table);
        site = siteOf(rows, light);
    } else if (byTitle) {
        cxr::index::TitleTable titles =
            every ? cxr::index::loadTitleTableOf(db, sel, every->sums(sel.session, sel.version),
                                                 cxr::index::TitleDetail::Table, every->stuck(sel.session, sel.version))
                  : cxr::index::loadTitleTable(db, sel, cxr::index::TitleDetail::Table);
        if (source.completeTitles) source.completeTitles(titles);
        site = siteOf(titles, light);
    } else {
        site = bucketSite(db, sel, light);
    }
    for (cxr::site::Row &r : site.rows) {
        r.sampleReport.clear();
        r.sampleOrigin.clear();
    }
    return site;
}

}  // namespace

cxr::site::Site bucketSite(cxr::db::Database &db, const TopSelection &sel, const SiteSource &source) {
    // Every bucket of the selection counts in the chart of crashes per
    // version; only the rows shown are read in detail.
    TopSelection all = sel;
    all.limit = 0;
    cxr::index::TopTable buckets = cxr::index::loadRanked(db, all);
    // A limit of 0 means no limit. Of 42 buckets, a limit of 20 shows 20, and a limit of 100 or 0
    // shows all 42.
    const size_t shown =
        sel.limit == 0 ? buckets.rows.size() : std::min(buckets.rows.size(), static_cast<size_t>(sel.limit));
    std::vector<cxr::index::TopRow> head(buckets.rows.begin(), buckets.rows.begin() + static_cast<long>(shown));
    cxr::index::loadTitles(db, all, head);
    cxr::index::loadDetails(db, all, head);
    // The read rows go back to the places they were copied from, so the ranking stays; rows behind
    // them keep only what loadRanked gave.
    std::move(head.begin(), head.end(), buckets.rows.begin());
    return siteOf(buckets, sel.limit, source);
}

void addSiteViews(cxr::site::Site &site, cxr::db::Database &db, const TopSelection &selection, bool byTitle,
                  const SiteSource &source, const SelectionText &describe,
                  const std::optional<cxr::index::TimeWindow> &window,
                  const std::vector<cxr::index::SessionVersion> *held) {
    // A session type or version the selection fixes is no choice.
    std::map<uint16_t, std::vector<Version>> sessions;
    std::set<Version> versions;
    for (const cxr::index::SessionVersion &p : held ? *held : cxr::index::sessionVersions(db, selection)) {
        sessions[p.session].push_back(p.version);
        versions.insert(p.version);
    }
    cxr::site::Filters &filters = site.filters;
    filters = {};
    filters.mergeable = byTitle && !window;
    filters.main.merged = byTitle && selection.acrossSessions;
    if (!selection.session && sessions.size() > 1)
        for (const auto &[s, vs] : sessions) {
            std::vector<std::string> texts;
            for (const Version &v : vs) texts.push_back(cxr::tree::versionText(v));
            filters.sessions.emplace_back(std::to_string(s), std::move(texts));
        }
    if (!selection.version && versions.size() > 1)
        for (const Version &v : versions) filters.versions.push_back(cxr::tree::versionText(v));
    site.view = filters.main;
    site.views.clear();
    std::vector<uint16_t> ids;
    for (const auto &[s, vs] : sessions) ids.push_back(s);
    nameSessions(site, ids, source.names);

    // Every view's sums from one read of the index, while every bucket
    // has its title (the sums by title hold them all).
    std::optional<cxr::index::SelectionViews> every;
    if (byTitle && !window && cxr::index::titlesComplete(db)) every.emplace(db, selection);

    std::vector<std::optional<uint16_t>> sessionChoices{std::nullopt};
    if (!filters.sessions.empty())
        for (const auto &[s, vs] : sessions) sessionChoices.push_back(s);
    for (const bool merged : filters.mergeable ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
        for (const std::optional<uint16_t> &session : sessionChoices) {
            std::vector<std::optional<Version>> versionChoices{std::nullopt};
            if (!filters.versions.empty()) {
                if (session)
                    versionChoices.insert(versionChoices.end(), sessions[*session].begin(), sessions[*session].end());
                else
                    versionChoices.insert(versionChoices.end(), versions.begin(), versions.end());
            }
            for (const std::optional<Version> &version : versionChoices) {
                cxr::site::View view;
                if (session) view.session = std::to_string(*session);
                if (version) view.version = cxr::tree::versionText(*version);
                view.merged = merged;
                if (view.session.empty() && view.version.empty() && merged == filters.main.merged) continue;
                // Within one session type, rows merged over session types
                // are that session type's rows: the filters show those.
                if (merged && session) continue;
                TopSelection sel = selection;
                if (session) sel.session = session;
                if (version) sel.version = version;
                sel.acrossSessions = merged;
                SiteSource own = source;
                own.selection = describe(sel);
                cxr::site::Site shown = viewSite(db, sel, byTitle, own, window, every ? &*every : nullptr);
                shown.view = view;
                site.views.push_back(std::move(shown));
            }
        }
    }
}

std::string selectionCommand(const TopSelection &sel, const std::optional<cxr::index::TimeWindow> &window) {
    std::string text = "cxrtop";
    if (sel.source) text += " --source " + *sel.source;
    if (sel.session) text += " --session " + std::to_string(*sel.session);
    if (sel.version) text += " --version " + cxr::tree::versionText(*sel.version);
    if (sel.acrossSessions) text += " --across-sessions";
    if (window)
        text += " --since " + cxr::text::dayText(window->firstDay) + " --until " + cxr::text::dayText(window->endDay);
    return text;
}

namespace {

std::vector<cxr::index::SessionVersion> heldBy(const cxr::index::TitleTable &every) {
    std::set<cxr::index::SessionVersion> held;
    for (const cxr::index::TitleRow &r : every.rows)
        for (const cxr::index::SessionCount &s : r.sessionTypes)
            for (const cxr::index::VersionCount &v : r.versions)
                if (v.count > 0) held.insert({s.sessionType, v.version});
    return {held.begin(), held.end()};
}

}  // namespace

std::vector<cxr::index::SessionVersion> addSelectionSummaries(cxr::site::Site &site, cxr::db::Database &db,
                                                              const TopSelection &selection,
                                                              const std::optional<cxr::index::TimeWindow> &window,
                                                              const SiteSource &source) {
    TopSelection all = selection;
    all.limit = 0;
    const std::string command = selectionCommand(selection, window);
    if (!window) {
        cxr::index::TitleTable every = cxr::index::loadTitleTable(db, all, cxr::index::TitleDetail::Sums);
        if (source.completeTitles) source.completeTitles(every);
        addSummaries(site, every, nullptr, command);
        return heldBy(every);
    }
    cxr::index::TimeWindow w = *window;
    w.spiking = false;  // every row; each says whether it spikes
    cxr::index::WindowTable every = cxr::index::loadWindowTable(db, all, w, cxr::index::TitleDetail::Sums);
    if (source.completeTitles) source.completeTitles(every.table);
    addSummaries(site, every.table, &every.rows, command);
    // Every row's crashes, day by day: the selection's.
    std::vector<uint64_t> days(static_cast<size_t>(std::max<int64_t>(0, w.days())), 0);
    for (const cxr::index::WindowFigures &f : every.rows)
        for (size_t d = 0; d < f.daily.size() && d < days.size(); ++d)
            days[d] += f.daily[d] > 0 ? static_cast<uint64_t>(f.daily[d]) : 0;
    site.days.clear();
    for (size_t d = 0; d < days.size(); ++d)
        site.days.push_back({cxr::text::dayText(w.firstDay + static_cast<int64_t>(d)), days[d]});
    return heldBy(every.table);
}

}  // namespace cxr::tool
