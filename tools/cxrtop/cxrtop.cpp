// cxrtop: the top crashers of the crash index, as a table, JSON Lines,
// CSV or a static web site.
//
// Exit status: 0; 1 for a usage error, when there is no index to read or it
// is damaged, when the selection holds no crash, or when the output cannot
// be written; 3 when the release gate (--gate) fails.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/program.h"
#include "cxrtop/missing_symbols_output.h"
#include "cxrtop/row_text.h"
#include "cxrtop/site_views.h"
#include "cxrtop/top_output.h"
#include "cxrtop/top_site.h"
#include "cxrtop/top_triage.h"
#include "cxrtop/triage_output.h"
#include "cxrtop/window_options.h"
#include "cxrtop/window_output.h"
#include "db/open_database.h"
#include "ingest/bucket_titles.h"
#include "ingest/schema.h"
#include "names/names_choice.h"
#include "query/correlations.h"
#include "query/title_table.h"
#include "query/top_query.h"
#include "site/site_writer.h"
#include "text/time_text.h"
#include "title/map_catalog.h"
#include "tree/crash_tree.h"

namespace {

using cxr::cli::kExitUsage;

struct Options {
    std::string crashDir;
    std::string db;
    std::string source;
    int session = -1;
    std::string version;
    int64_t limit = 20;
    bool json = false;
    bool csv = false;
    bool withStuck = false;  // with --json: a last line listing the stuck files
    std::string group;       // "title" or "signature"; empty: title once the index has titles
    std::string html;        // write the site into this directory
    std::string catalog;     // symbolize the site's sample reports; the catalog --missing-symbols checks
    bool missingSymbols = false;
    bool acrossSessions = false;                     // rows by title merged over session types
    bool correlations = false;                       // each row's correlations (rows by title)
    std::string names;                               // the names file; empty: CRASH_DIR/cxr-names, else the default
    std::string states = cxr::tool::kDefaultStates;  // the triage states shown (rows by title)
    std::string gate;                                // check this version, M.N
    double gateShare = cxr::triage::kDefaultGateShare;
    cxr::tool::WindowOptions window;
};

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
    std::vector<std::string> asked;
    if (sel.source) asked.push_back("crash tree " + *sel.source);
    if (sel.session) asked.push_back("session type " + std::to_string(*sel.session));
    if (sel.version) asked.push_back("version " + cxr::tree::versionText(*sel.version));
    auto joined = [](const std::vector<std::string> &items) {
        std::string text;
        for (const std::string &item : items) text += (text.empty() ? "" : ", ") + item;
        return text;
    };
    std::vector<std::string> sessions, versions;
    for (uint16_t s : held.sessions) sessions.push_back(std::to_string(s));
    for (const cxr::tree::Version &v : held.versions) versions.push_back(cxr::tree::versionText(v));
    return "cxrtop: no crash in the index matches " + joined(asked) + "\ncxrtop: the index holds crash trees " +
           joined(held.sources) + "; session types " + joined(sessions) + "; versions " + joined(versions) + "\n";
}

// The catalog that symbolizes the site's sample reports, or that
// --missing-symbols (required) checks the stacks against: the one given,
// else, for a local SQLite index only, the one the index's titles were made
// with when it can be read here (a path stored in a shared database is
// data any host may have written, never a file to open here). Its maps are
// only read: no cache file is written or removed beside them. Null without
// one; throws std::runtime_error when the one given cannot be read, and
// when required, the index's.
std::unique_ptr<cxr::title::MapCatalog> indexCatalog(const Options &opts, cxr::db::Database &db, bool required) {
    constexpr cxr::CacheFiles kReadOnly = cxr::CacheFiles::Untouched;
    if (!opts.catalog.empty()) return std::make_unique<cxr::title::MapCatalog>(opts.catalog, kReadOnly);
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

// The rows' correlations, with a line on stderr when module counts are
// missing from the index.
void readCorrelations(cxr::db::Database &db, const cxr::index::TopSelection &sel, cxr::index::TitleTable &table) {
    const int64_t missing = cxr::index::addCorrelations(db, sel, table);
    if (missing > 0)
        std::fprintf(stderr,
                     "cxrtop: the module counts of %lld files are not in the index yet (it was made by an earlier "
                     "version); correlations leave modules out until cxrindex has read those files again\n",
                     static_cast<long long>(missing));
}

// The site of the selection, by title or by bucket.
cxr::site::Site loadSite(const Options &opts, cxr::db::Database &db, const cxr::index::TopSelection &sel, bool byTitle,
                         const cxr::names::IdNames &names, const cxr::triage::RowStates &states,
                         const std::optional<cxr::index::TimeWindow> &window) {
    auto catalog = indexCatalog(opts, db, false);
    if (catalog)
        for (const std::string &line : catalog->unusableMaps()) std::fprintf(stderr, "cxrtop: %s\n", line.c_str());
    cxr::tool::SiteSource source;
    source.crashDir = opts.crashDir;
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
        cxr::index::WindowTable rows = cxr::index::loadWindowTable(db, sel, *window, cxr::index::TitleDetail::Full);
        source.completeTitles(rows.table);
        site = cxr::tool::siteOf(rows, source);
        const auto held = cxr::tool::addSelectionSummaries(site, db, sel, window, source);
        cxr::tool::addSiteViews(site, db, sel, true, source, describe, window, &held);
        return site;
    }
    if (byTitle) {
        cxr::index::TitleTable titles = cxr::index::loadTitleTable(db, sel, cxr::index::TitleDetail::Full);
        source.completeTitles(titles);
        if (opts.correlations) readCorrelations(db, sel, titles);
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

int main(int argc, char **argv) {
    Options opts;
    CLI::App app{
        "Prints the top crashers of the crash index ranked by their crash count, after a line with the "
        "selection's totals: one row per crash title (merging its buckets across versions and signatures), "
        "or per bucket (session type, version and stack signature) with --group signature; under the table, "
        "the files whose indexing stopped short of their end (shown, not an error).\n"
        "Exit status: 0; 1 for a usage error, when there is no index (run cxrindex first), when the selection "
        "holds no crash, or when the output cannot be written; 3 when the release gate (--gate) fails.",
        "cxrtop"};
    // CRASH_DIR is checked after the parse, so that --version alone prints
    // the program's version.
    app.add_option("CRASH_DIR", opts.crashDir,
                   "the crash directory indexed by cxrindex (required unless --db names the index)")
        ->check(cxr::cli::nonEmpty());
    cxr::cli::addDbOption(app, opts.db);
    app.add_option("--source", opts.source,
                   "only the crash tree indexed under this name (cxrindex --source); all of them by default")
        ->check(cxr::cli::nonEmpty());
    cxr::cli::addNumberOption(app, "--session", opts.session, 0, 65535, "only this session type");
    auto *version = app.add_option("--version", opts.version,
                                   "only this version, M.N (major.minor); without M.N, print the program's "
                                   "version and exit")
                        ->expected(0, 1);
    cxr::cli::addNumberOption(app, "--limit", opts.limit, 0, 1000000000,
                              "print at most N rows (default 20); 0 prints every bucket");
    auto *json = app.add_flag("--json", opts.json, "one JSON object per row per line (JSON Lines)");
    auto *csv = app.add_flag("--csv", opts.csv, "CSV (RFC 4180) with a header row, the scalar members only");
    json->excludes(csv);
    auto *stuck =
        app.add_flag("--with-stuck", opts.withStuck,
                     "with --json, a last line {\"stuck\": [...]} listing the files whose indexing stopped short of "
                     "their end (source, path, offset, reason)")
            ->needs(json);
    auto *html = app.add_option("--html", opts.html,
                                "write the rows as a static web site into DIR (made if missing): index.html and "
                                "one page per row; the pages it made before are replaced or removed, nothing "
                                "else in DIR is touched")
                     ->option_text("DIR")
                     ->check(cxr::cli::nonEmpty());
    html->excludes(json)->excludes(csv);
    auto *missing = app.add_flag("--missing-symbols", opts.missingSymbols,
                                 "instead of the top crashers, the modules (name and checksum) in the stacks of the "
                                 "selection that the map catalog has no map for, most crashes first, every one "
                                 "(--limit plays no part), each with its crashes, frames, title rows left "
                                 "unsymbolized and versions; the text ends with the catalog line to add for each");
    missing->excludes(html)->excludes(stuck);
    app.add_option("--catalog", opts.catalog,
                   "with --html, symbolize the rows' sample reports through this map catalog; with "
                   "--missing-symbols, check the stacks against it (default: the "
                   "catalog cxrindex made the titles with, when it can be read and the index is a local SQLite "
                   "file); the maps are only read, no .alg cache file is written")
        ->option_text("CATALOG")
        ->check(cxr::cli::nonEmpty());
    app.add_option("--group", opts.group,
                   "title: one row per title, merging its buckets across versions and signatures (the default "
                   "once cxrindex has made titles); signature: one row per bucket")
        ->check(CLI::IsMember({"title", "signature"}))
        ->excludes(missing);
    app.add_flag("--across-sessions", opts.acrossSessions,
                 "rows by title merged over session types: one row per title, whatever session types it "
                 "crashed in (in JSON, session_types and session_names, arrays, instead of session_type and "
                 "session_name)")
        ->excludes(missing);
    auto *correlations = app.add_flag(
        "--correlations", opts.correlations,
        "under each row by title, the 10 attributes of crashes (a loaded module by name and checksum, a display "
        "adapter, an operating system, a platform, a language) present in at least 5 of the row's crashes whose "
        "share among them differs most from their share among all crashes of the selection; in JSON the member "
        "\"correlations\", on the site a table on the row's page");
    correlations->excludes(missing)->excludes(csv);
    app.add_option("--names", opts.names,
                   "name the ids of session types, platforms and languages from this names file (default: "
                   "CRASH_DIR/cxr-names when there is one, else the installed default, which names none)")
        ->option_text("FILE")
        ->check(cxr::cli::nonEmpty());
    auto *state = app.add_option("--state", opts.states,
                                 "with rows by title, only the rows in these triage states (cxrtriage), a "
                                 "comma-separated list of open, resolved, ignored and regressed, or all; default "
                                 "all but ignored")
                      ->option_text("STATES");
    auto *gate = app.add_option("--gate", opts.gate,
                                "the release gate of version M.N: print the rows that fail it (regressed at or "
                                "before M.N, or new in M.N with at least the --gate-share of its crashes) and a "
                                "verdict line; exit status 3 when it fails")
                     ->option_text("M.N");
    gate->excludes(version)
        ->excludes(html)
        ->excludes(csv)
        ->excludes(missing)
        ->excludes(state)
        ->excludes(stuck)
        ->excludes(correlations);
    app.add_option("--gate-share", opts.gateShare,
                   "with --gate, the share of the version's crashes, 0 to 1, at which a row new in it fails the "
                   "gate (default 0.01)")
        ->option_text("F")
        ->check(CLI::Range(0.0, 1.0))
        ->needs(gate);
    cxr::tool::addWindowOptions(app, opts.window);
    if (const std::optional<int> status = cxr::cli::parse(app, argc, argv)) return *status;

    if (version->count() > 0 && opts.version.empty()) {
        std::printf("%s\n", cxr::cli::versionLine("cxrtop").c_str());
        return cxr::cli::kExitOk;
    }
    if (opts.crashDir.empty() && opts.db.empty()) {
        std::fprintf(stderr, "CRASH_DIR or --db is required\nRun with --help for more information.\n");
        return kExitUsage;
    }

    cxr::index::TopSelection sel;
    sel.limit = opts.limit;
    sel.acrossSessions = opts.acrossSessions;
    if (!opts.source.empty()) sel.source = opts.source;
    if (opts.session >= 0) sel.session = static_cast<uint16_t>(opts.session);
    if (!opts.version.empty()) {
        sel.version = cxr::tree::parseVersion(opts.version);
        if (!sel.version) {
            std::fprintf(stderr, "cxrtop: --version wants major.minor, such as 1.2, not \"%s\"\n",
                         opts.version.c_str());
            return kExitUsage;
        }
    }

    const std::optional<std::set<cxr::triage::State>> shownStates = cxr::tool::statesOption(opts.states);
    if (!shownStates) {
        std::fprintf(stderr,
                     "cxrtop: --state wants open, resolved, ignored, regressed (comma-separated) or all, "
                     "not \"%s\"\n",
                     opts.states.c_str());
        return kExitUsage;
    }
    if (state->count() > 0 && opts.group == "signature") {
        std::fprintf(stderr, "cxrtop: --state needs rows by title, not --group signature\n");
        return kExitUsage;
    }
    std::optional<cxr::tree::Version> gateVersion;
    if (gate->count() > 0) {
        gateVersion = cxr::tree::parseVersion(opts.gate);
        if (!gateVersion) {
            std::fprintf(stderr, "cxrtop: --gate wants major.minor, such as 1.2, not \"%s\"\n", opts.gate.c_str());
            return kExitUsage;
        }
        if (opts.group == "signature") {
            std::fprintf(stderr, "cxrtop: --gate checks rows by title, not --group signature\n");
            return kExitUsage;
        }
    }

    const std::string dbPath = opts.db.empty() ? cxr::tree::defaultIndexPath(opts.crashDir) : opts.db;
    if (!opts.catalog.empty() && opts.html.empty() && !opts.missingSymbols) {
        std::fprintf(stderr,
                     "cxrtop: --catalog needs --html or --missing-symbols\nRun with --help for more information.\n");
        return kExitUsage;
    }

    std::optional<cxr::index::TimeWindow> window;
    if (const auto status = cxr::tool::chooseWindow(opts.window, std::time(nullptr), window)) return *status;
    if (window && (opts.group == "signature" || opts.missingSymbols)) {
        std::fprintf(stderr,
                     "cxrtop: a window of days (--since, --until, --spiking) shows rows by title; not with --group "
                     "signature or --missing-symbols\n");
        return kExitUsage;
    }
    // The gate, correlations and merged rows are of every day the index
    // holds, not of a window.
    if (window && (!opts.gate.empty() || opts.correlations || opts.acrossSessions)) {
        std::fprintf(stderr,
                     "cxrtop: a window of days (--since, --until, --spiking) is not for --gate, --correlations or "
                     "--across-sessions\n");
        return kExitUsage;
    }

    std::optional<cxr::names::IdNames> names;
    try {
        names = cxr::names::chooseNames(opts.names, opts.crashDir);
    } catch (const cxr::names::NamesError &e) {
        std::fprintf(stderr, "cxrtop: %s\n", e.what());
        return kExitUsage;
    }

    cxr::index::TopTable table;
    std::optional<cxr::index::TitleTable> titles;
    std::optional<cxr::site::Site> site;
    std::optional<cxr::tool::MissingSymbolsReport> missingSymbols;
    std::optional<cxr::triage::GateVerdict> verdict;
    std::optional<cxr::index::WindowTable> windowTable;
    try {
        auto db = cxr::db::openDatabase(dbPath, cxr::db::OpenMode::ReadOnly);
        cxr::index::openSchema(*db, false);
        if (!cxr::index::selectsAny(*db, sel)) {
            std::fputs(emptySelectionText(sel, cxr::index::indexContents(*db)).c_str(), stderr);
            return kExitUsage;
        }
        const bool byTitle = opts.group.empty() ? cxr::index::hasTitles(*db) : opts.group == "title";
        if (opts.acrossSessions && !byTitle) {
            std::fprintf(stderr, "cxrtop: --across-sessions merges rows by title%s\n",
                         opts.group.empty() ? "; the index has no titles yet (run cxrindex)" : ", not by signature");
            return kExitUsage;
        }
        if (opts.correlations && !byTitle) {
            std::fprintf(stderr,
                         "cxrtop: --correlations needs rows by title (--group title, once cxrindex has "
                         "made titles)\n");
            return kExitUsage;
        }
        const cxr::triage::RowStates states = cxr::triage::RowStates::load(*db);
        // The gate weighs every row, whatever its state.
        if (byTitle && !gateVersion) cxr::tool::hideStates(sel, states, *shownStates);
        if (gateVersion) {
            // Every row of every version is weighed, whatever the limit.
            cxr::index::TopSelection all = sel;
            all.limit = 0;
            titles = cxr::index::loadTitleTable(*db, all, cxr::index::TitleDetail::Table);
            cxr::tool::setTriage(*titles, states);
            verdict = cxr::tool::gateVerdict(*titles, *gateVersion, opts.gateShare);
        } else if (window && opts.html.empty()) {
            windowTable = cxr::index::loadWindowTable(
                *db, sel, *window,
                opts.json || opts.csv ? cxr::index::TitleDetail::Full : cxr::index::TitleDetail::Table);
            cxr::tool::setTriage(windowTable->table, states);
        } else if (opts.missingSymbols) {
            auto catalog = indexCatalog(opts, *db, true);
            if (catalog)
                for (const std::string &line : catalog->unusableMaps())
                    std::fprintf(stderr, "cxrtop: %s\n", line.c_str());
            missingSymbols = cxr::tool::missingSymbolsReport(*db, sel, catalog.get());
        } else if (!opts.html.empty()) {
            site = loadSite(opts, *db, sel, byTitle, *names, states, window);
        } else if (byTitle) {
            // The text table shows less of each row than JSON and CSV.
            titles = cxr::index::loadTitleTable(
                *db, sel, opts.json || opts.csv ? cxr::index::TitleDetail::Full : cxr::index::TitleDetail::Table);
            cxr::tool::setTriage(*titles, states);
            if (opts.correlations) readCorrelations(*db, sel, *titles);
        } else {
            table = cxr::index::loadTop(*db, sel);
        }
    } catch (const cxr::db::DbError &e) {
        std::fprintf(stderr, "cxrtop: %s\n", e.what());
        // The hint only for an index that is not there, not for one that
        // may not be read.
        if (e.code() == cxr::db::DbErrorCode::CannotOpen && cxr::db::namesMissingFile(dbPath))
            std::fprintf(stderr, "cxrtop: no crash index at %s; run cxrindex %s first\n",
                         cxr::db::databaseName(dbPath).c_str(),
                         opts.crashDir.empty() ? "CRASH_DIR" : opts.crashDir.c_str());
        return kExitUsage;
    } catch (const std::runtime_error &e) {  // the map catalog given
        std::fprintf(stderr, "cxrtop: %s\n", e.what());
        return kExitUsage;
    }
    if (verdict) {
        cxr::tool::printGate(titles->rows, *verdict, *names, opts.json, stdout);
        if (!cxr::cli::flushStandardOutput("cxrtop")) return kExitUsage;
        return verdict->passed() ? cxr::cli::kExitOk : cxr::cli::kExitCheckFailed;
    }
    if (windowTable) {
        if (opts.json)
            cxr::tool::printJson(*windowTable, *names, opts.crashDir, opts.withStuck, stdout);
        else if (opts.csv)
            cxr::tool::printCsv(*windowTable, *names, stdout);
        else
            cxr::tool::printText(*windowTable, *names, opts.crashDir, stdout);
    } else if (missingSymbols) {
        if (opts.json)
            cxr::tool::printJson(*missingSymbols, stdout);
        else if (opts.csv)
            cxr::tool::printCsv(*missingSymbols, stdout);
        else
            cxr::tool::printText(*missingSymbols, stdout);
    } else if (site) {
        try {
            const cxr::site::SiteWritten written = cxr::site::writeSite(opts.html, *site);
            std::printf("%s/index.html: %zu rows; %zu pages written, %zu removed\n", opts.html.c_str(),
                        site->rows.size(), written.pages.size(), written.removed.size());
        } catch (const cxr::site::SiteError &e) {
            std::fprintf(stderr, "cxrtop: %s\n", e.what());
            return kExitUsage;
        }
    } else if (titles) {
        if (opts.json)
            cxr::tool::printJson(*titles, *names, opts.crashDir, opts.withStuck, stdout);
        else if (opts.csv)
            cxr::tool::printCsv(*titles, *names, stdout);
        else
            cxr::tool::printText(*titles, *names, opts.crashDir, stdout);
    } else {
        if (opts.json)
            cxr::tool::printJson(table, *names, opts.crashDir, opts.withStuck, stdout);
        else if (opts.csv)
            cxr::tool::printCsv(table, *names, stdout);
        else
            cxr::tool::printText(table, *names, opts.crashDir, stdout);
    }
    if (!cxr::cli::flushStandardOutput("cxrtop")) return kExitUsage;
    return 0;
}
