#include "cxrtop/top_run.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/program.h"
#include "cxrtop/row_text.h"
#include "cxrtop/site_views.h"
#include "cxrtop/top_output.h"
#include "cxrtop/top_site.h"
#include "cxrtop/top_triage.h"
#include "cxrtop/triage_output.h"
#include "cxrtop/window_output.h"
#include "db/open_database.h"
#include "ingest/bucket_titles.h"
#include "ingest/schema.h"
#include "names/names_choice.h"
#include "query/correlations.h"
#include "text/time_text.h"
#include "text/visible_text.h"
#include "title/map_catalog.h"
#include "tree/crash_tree.h"

namespace cxr::tool {
namespace {

using cxr::cli::kExitUsage;
using cxr::query::Output;
using cxr::query::Question;

// The selection in words, for the site.
std::string selectionText(const cxr::index::TopSelection &sel, int64_t limit) {
    std::string text = sel.session ? "session type " + std::to_string(*sel.session) : "all session types";
    text += sel.version ? ", version " + cxr::tree::versionText(*sel.version) : ", all versions";
    if (sel.source) text += ", crash tree " + *sel.source;
    if (sel.acrossSessions) text += ", merged over session types";
    if (limit > 0) text += ", top " + std::to_string(limit);
    return text;
}

// Why the selection shows nothing, in two lines: what it asked for and
// what the index holds to choose from.
std::string emptySelectionText(const cxr::index::TopSelection &sel, const cxr::index::IndexContents &held) {
    if (held.sources.empty()) return "cxrtop: the index holds no crash yet; run cxrindex on a crash directory first\n";
    // Source names are any host's that shares the index: escaped.
    auto visible = [](const std::string &t) { return cxr::text::visibleText(t, cxr::text::Breaks::Escape); };
    std::vector<std::string> asked;
    if (sel.source) asked.push_back("crash tree " + visible(*sel.source));
    if (sel.session) asked.push_back("session type " + std::to_string(*sel.session));
    if (sel.version) asked.push_back("version " + cxr::tree::versionText(*sel.version));
    auto joined = [](const std::vector<std::string> &items) {
        std::string text;
        for (const std::string &item : items) text += (text.empty() ? "" : ", ") + item;
        return text;
    };
    std::vector<std::string> sessions, versions, trees;
    for (const std::string &name : held.sources) trees.push_back(visible(name));
    for (uint16_t s : held.sessions) sessions.push_back(std::to_string(s));
    for (const cxr::tree::Version &v : held.versions) versions.push_back(cxr::tree::versionText(v));
    return "cxrtop: no crash in the index matches " + joined(asked) + "\ncxrtop: the index holds crash trees " +
           joined(trees) + "; session types " + joined(sessions) + "; versions " + joined(versions) + "\n";
}

// The catalog that symbolizes the site's sample reports, or that
// --missing-symbols (required) checks the stacks against: the one given,
// else, for a local SQLite index only, the one the index's titles were made
// with when it can be read here (a path stored in a shared database is
// data any host may have written, never a file to open here). Its maps are
// only read: no cache file is written or removed beside them. Null without
// one; throws std::runtime_error when the one given cannot be read, and
// when required, the index's.
std::unique_ptr<cxr::title::MapCatalog> indexCatalog(const cxr::query::Request &req, cxr::db::Database &db,
                                                     bool required) {
    constexpr cxr::CacheFiles kReadOnly = cxr::CacheFiles::Untouched;
    if (!req.catalog.empty()) return std::make_unique<cxr::title::MapCatalog>(req.catalog, kReadOnly);
    if (db.kind() != cxr::db::DbKind::LocalFile) return nullptr;
    const auto stored = cxr::index::titleCatalog(db);
    if (!stored) return nullptr;
    try {
        return std::make_unique<cxr::title::MapCatalog>(*stored, kReadOnly);
    } catch (const std::runtime_error &e) {
        if (required)
            throw std::runtime_error(std::string(e.what()) +
                                     ", which the index's titles were made with; name a catalog with --catalog");
        std::fprintf(stderr,
                     "cxrtop: %s, which the index's titles were made with; sample reports are not "
                     "symbolized\n",
                     e.what());
        return nullptr;
    }
}

// A line on stderr when module counts are missing from the index.
void sayModulesMissing(int64_t missing) {
    if (missing > 0)
        std::fprintf(stderr,
                     "cxrtop: the module counts of %lld files are not in the index yet (it was made by an earlier "
                     "version); correlations leave modules out until cxrindex has read those files again\n",
                     static_cast<long long>(missing));
}

// The rows' correlations; allTime: of every day, for a window's rows.
void readCorrelations(cxr::db::Database &db, const cxr::index::TopSelection &sel, cxr::index::TitleTable &table,
                      bool allTime) {
    sayModulesMissing(cxr::index::addCorrelations(db, sel, table, allTime));
}
void readCorrelations(cxr::db::Database &db, const cxr::index::TopSelection &sel,
                      std::vector<cxr::index::TopRow> &rows) {
    sayModulesMissing(cxr::index::addCorrelations(db, sel, rows));
}

// The site of the selection, by title or by bucket.
cxr::site::Site loadSite(const cxr::query::Request &req, cxr::db::Database &db, const cxr::index::TopSelection &sel,
                         bool byTitle, const cxr::names::IdNames &names, const cxr::triage::RowStates &states,
                         const std::optional<cxr::index::TimeWindow> &window) {
    auto catalog = indexCatalog(req, db, false);
    if (catalog)
        for (const std::string &line : catalog->unusableMaps())
            std::fprintf(stderr, "cxrtop: %s\n", cxr::text::visibleText(line, cxr::text::Breaks::Escape).c_str());
    cxr::tool::SiteSource source;
    source.crashDir = req.crashDir;
    source.catalog = catalog ? catalog->get() : nullptr;
    source.names = &names;
    source.selection = selectionText(sel, sel.limit);
    source.generated = std::string("Made by cxrtop ") + CXR_VERSION + " at " +
                       cxr::text::isoTime(static_cast<int64_t>(std::time(nullptr))) + ".";
    source.completeTitles = [&states](cxr::index::TitleTable &titles) { cxr::tool::setTriage(titles, states); };
    cxr::site::Site site;
    const auto describe = [&window](const cxr::index::TopSelection &s) {
        return selectionText(s, s.limit) + (window ? ", " + cxr::tool::windowText(*window) : std::string());
    };
    if (window) {
        source.selection = describe(sel);
        if (!byTitle) {
            cxr::index::WindowBuckets rows = cxr::index::loadWindowBuckets(db, sel, *window);
            if (req.asked.correlations) readCorrelations(db, sel, rows.table.rows);
            return cxr::tool::siteOf(rows.table, sel.limit, source);
        }
        cxr::index::WindowTable rows = cxr::index::loadWindowTable(db, sel, *window, cxr::index::TitleDetail::Full);
        source.completeTitles(rows.table);
        if (req.asked.correlations) readCorrelations(db, sel, rows.table, true);
        site = cxr::tool::siteOf(rows, source);
        const auto held = cxr::tool::addSelectionSummaries(site, db, sel, window, source);
        cxr::tool::addSiteViews(site, db, sel, true, source, describe, window, &held);
        return site;
    }
    if (byTitle) {
        cxr::index::TitleTable titles = cxr::index::loadTitleTable(db, sel, cxr::index::TitleDetail::Full);
        source.completeTitles(titles);
        if (req.asked.correlations) readCorrelations(db, sel, titles, false);
        site = cxr::tool::siteOf(titles, source);
        cxr::tool::addSelectionSummaries(site, db, sel, window, source);
    } else {
        site = cxr::tool::bucketSite(db, sel, source);
    }
    // The filters' selections, each a page of its own.
    cxr::tool::addSiteViews(site, db, sel, byTitle, source, describe);
    return site;
}

}  // namespace

std::optional<int> answerRequest(const cxr::query::Request &req, Answer &answer) {
    try {
        answer.names = cxr::names::chooseNames(req.names, req.crashDir);
    } catch (const cxr::names::NamesError &e) {
        std::fprintf(stderr, "cxrtop: %s\n", e.what());
        return kExitUsage;
    }
    cxr::index::TopSelection sel = req.topSelection();
    const std::optional<cxr::index::TimeWindow> &window = req.selection.window;
    const bool full = req.output == Output::JsonLines || req.output == Output::Csv;
    const std::string &dbPath = req.db;
    try {
        auto db = cxr::db::openDatabase(dbPath, cxr::db::OpenMode::ReadOnly);
        cxr::index::openSchema(*db, false);
        if (!cxr::index::selectsAny(*db, sel)) {
            std::fputs(emptySelectionText(sel, cxr::index::indexContents(*db)).c_str(), stderr);
            return kExitUsage;
        }
        const bool byTitle = req.grouping == cxr::query::Grouping::Chosen
                                 ? cxr::index::hasTitles(*db)
                                 : req.grouping != cxr::query::Grouping::Bucket;
        if (req.grouping == cxr::query::Grouping::TitleAcrossSessions && !byTitle) {
            std::fprintf(stderr,
                         "cxrtop: --across-sessions merges rows by title; the index has no titles yet "
                         "(run cxrindex)\n");
            return kExitUsage;
        }
        const cxr::triage::RowStates states = cxr::triage::RowStates::load(*db);
        // The gate weighs every row, whatever its state.
        if (byTitle && req.asked.question != Question::Gate) hideStates(sel, states, req.selection.states);
        if (req.asked.question == Question::Gate) {
            // Every row of every version is weighed, whatever the limit;
            // in a window, by its crashes there, each row's first version
            // still the first of all its crashes.
            cxr::index::TopSelection all = sel;
            all.limit = 0;
            cxr::index::TitleTable allTime = cxr::index::loadTitleTable(*db, all, cxr::index::TitleDetail::Table);
            setTriage(allTime, states);
            if (window) {
                cxr::index::TimeWindow days = *window;
                days.spiking = days.compare = false;
                answer.titles = cxr::index::loadWindowTable(*db, all, days, cxr::index::TitleDetail::Table).table;
                setTriage(*answer.titles, states);
                answer.firstVersions = firstVersions(*answer.titles, &allTime);
            } else {
                answer.titles = std::move(allTime);
                answer.firstVersions = firstVersions(*answer.titles, nullptr);
            }
            answer.verdict = gateVerdict(*answer.titles, req.asked.gate, req.asked.gateShare, answer.firstVersions);
        } else if (req.asked.question == Question::MissingSymbols) {
            // Without --catalog, what the indexer recorded of its catalog.
            auto catalog = req.catalog.empty() ? nullptr : indexCatalog(req, *db, true);
            if (catalog)
                for (const std::string &line : catalog->unusableMaps())
                    std::fprintf(stderr, "cxrtop: %s\n",
                                 cxr::text::visibleText(line, cxr::text::Breaks::Escape).c_str());
            answer.missingSymbols = missingSymbolsReport(*db, sel, catalog.get(), window);
        } else if (req.output == Output::Site) {
            answer.site = loadSite(req, *db, sel, byTitle, answer.names, states, window);
        } else if (window && byTitle) {
            answer.window = cxr::index::loadWindowTable(
                *db, sel, *window, full ? cxr::index::TitleDetail::Full : cxr::index::TitleDetail::Table);
            setTriage(answer.window->table, states);
            if (req.asked.correlations) readCorrelations(*db, sel, answer.window->table, true);
        } else if (window) {
            answer.windowBuckets = cxr::index::loadWindowBuckets(*db, sel, *window);
            if (req.asked.correlations) readCorrelations(*db, sel, answer.windowBuckets->table.rows);
        } else if (byTitle) {
            // The text table shows less of each row than JSON and CSV.
            answer.titles = cxr::index::loadTitleTable(
                *db, sel, full ? cxr::index::TitleDetail::Full : cxr::index::TitleDetail::Table);
            setTriage(*answer.titles, states);
            if (req.asked.correlations) readCorrelations(*db, sel, *answer.titles, false);
        } else {
            answer.buckets = cxr::index::loadTop(*db, sel);
            if (req.asked.correlations) readCorrelations(*db, sel, answer.buckets->rows);
        }
    } catch (const cxr::db::DbError &e) {
        std::fprintf(stderr, "cxrtop: %s\n", e.what());
        // The hint only for an index that is not there, not for one that
        // may not be read.
        if (e.code() == cxr::db::DbErrorCode::CannotOpen && cxr::db::namesMissingFile(dbPath))
            std::fprintf(stderr, "cxrtop: no crash index at %s; run cxrindex %s first\n",
                         cxr::db::databaseName(dbPath).c_str(),
                         req.crashDir.empty() ? "CRASH_DIR" : req.crashDir.c_str());
        return kExitUsage;
    } catch (const std::runtime_error &e) {  // the map catalog given
        std::fprintf(stderr, "cxrtop: %s\n", e.what());
        return kExitUsage;
    }
    return std::nullopt;
}

int printAnswer(const cxr::query::Request &req, const Answer &answer) {
    const cxr::names::IdNames &names = answer.names;
    const bool json = req.output == Output::JsonLines, csv = req.output == Output::Csv;
    if (answer.verdict) {
        printGate(answer.titles->rows, answer.firstVersions, *answer.verdict, names,
                  json  ? GateFormat::JsonLines
                  : csv ? GateFormat::Csv
                        : GateFormat::Text,
                  stdout);
        if (!cxr::cli::flushStandardOutput("cxrtop")) return kExitUsage;
        return answer.verdict->passed() ? cxr::cli::kExitOk : cxr::cli::kExitCheckFailed;
    }
    if (answer.window) {
        if (json)
            printJson(*answer.window, names, req.crashDir, req.asked.stuck, stdout);
        else if (csv)
            printCsv(*answer.window, names, stdout);
        else
            printText(*answer.window, names, req.crashDir, stdout);
    } else if (answer.windowBuckets) {
        if (json)
            printJson(*answer.windowBuckets, names, req.crashDir, req.asked.stuck, stdout);
        else if (csv)
            printCsv(*answer.windowBuckets, names, stdout);
        else
            printText(*answer.windowBuckets, names, req.crashDir, stdout);
    } else if (answer.missingSymbols) {
        if (json)
            printJson(*answer.missingSymbols, stdout);
        else if (csv)
            printCsv(*answer.missingSymbols, stdout);
        else
            printText(*answer.missingSymbols, stdout);
    } else if (answer.site) {
        try {
            const cxr::site::SiteWritten written = cxr::site::writeSite(req.siteDir, *answer.site);
            std::printf("%s/index.html: %zu rows; %zu pages written, %zu removed\n", req.siteDir.c_str(),
                        answer.site->rows.size(), written.pages.size(), written.removed.size());
        } catch (const cxr::site::SiteError &e) {
            std::fprintf(stderr, "cxrtop: %s\n", e.what());
            return kExitUsage;
        }
    } else if (answer.titles) {
        if (json)
            printJson(*answer.titles, names, req.crashDir, req.asked.stuck, stdout);
        else if (csv)
            printCsv(*answer.titles, names, stdout);
        else
            printText(*answer.titles, names, req.crashDir, stdout);
    } else if (answer.buckets) {
        if (json)
            printJson(*answer.buckets, names, req.crashDir, req.asked.stuck, stdout);
        else if (csv)
            printCsv(*answer.buckets, names, stdout);
        else
            printText(*answer.buckets, names, req.crashDir, stdout);
    }
    if (!cxr::cli::flushStandardOutput("cxrtop")) return kExitUsage;
    return cxr::cli::kExitOk;
}

}  // namespace cxr::tool
