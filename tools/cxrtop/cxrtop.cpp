// cxrtop: the top crashers of the crash index, as a table, JSON Lines,
// CSV or a static web site.
//
// Exit status: 0; 1 for a usage error, when there is no index to read or it
// is damaged, when the selection holds no crash, or when the output cannot
// be written.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/program.h"
#include "cxrtop/missing_symbols_output.h"
#include "cxrtop/row_text.h"
#include "cxrtop/top_output.h"
#include "cxrtop/top_site.h"
#include "cxrtop/window_options.h"
#include "cxrtop/window_output.h"
#include "db/open_database.h"
#include "db/pg_uri.h"
#include "ingest/bucket_titles.h"
#include "ingest/schema.h"
#include "names/names_choice.h"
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
    std::string names;  // the names file; empty: CRASH_DIR/cxr-names, else the default
    cxr::tool::WindowOptions window;
};

// The selection in words, for the site.
std::string selectionText(const cxr::index::TopSelection &sel, int64_t limit) {
    std::string text = sel.session ? "session type " + std::to_string(*sel.session) : "all session types";
    text += sel.version ? ", version " + cxr::tree::versionText(*sel.version) : ", all versions";
    if (sel.source) text += ", crash tree " + *sel.source;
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
std::unique_ptr<cxr::title::MapCatalog> indexCatalog(const Options &opts, const std::string &dbPath,
                                                     cxr::db::Database &db, bool required) {
    constexpr cxr::CacheFiles kReadOnly = cxr::CacheFiles::Untouched;
    if (!opts.catalog.empty()) return std::make_unique<cxr::title::MapCatalog>(opts.catalog, kReadOnly);
    if (cxr::db::isPostgresUri(dbPath)) return nullptr;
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

// The site of the selection, by title or by bucket.
cxr::site::Site loadSite(const Options &opts, const std::string &dbPath, cxr::db::Database &db,
                         const cxr::index::TopSelection &sel, bool byTitle, const cxr::names::IdNames &names,
                         const std::optional<cxr::index::TimeWindow> &window) {
    auto catalog = indexCatalog(opts, dbPath, db, false);
    if (catalog)
        for (const std::string &line : catalog->unusableMaps()) std::fprintf(stderr, "cxrtop: %s\n", line.c_str());
    cxr::tool::SiteSource source;
    source.crashDir = opts.crashDir;
    source.catalog = catalog ? catalog->get() : nullptr;
    source.names = &names;
    source.selection = selectionText(sel, sel.limit);
    source.generated = std::string("Made by cxrtop ") + CXR_VERSION + " at " +
                       cxr::text::isoTime(static_cast<int64_t>(std::time(nullptr))) + ".";
    // Every bucket of the selection counts in the chart of crashes per
    // version; only the rows shown are read in detail.
    if (window) {
        source.selection += ", " + cxr::tool::windowText(*window);
        return cxr::tool::siteOf(cxr::index::loadWindowTable(db, sel, *window, cxr::index::TitleDetail::Full), source);
    }
    if (byTitle) return cxr::tool::siteOf(cxr::index::loadTitleTable(db, sel, cxr::index::TitleDetail::Full), source);
    cxr::index::TopSelection all = sel;
    all.limit = 0;
    cxr::index::TopTable buckets = cxr::index::loadRanked(db, all);
    const size_t shown =
        sel.limit == 0 ? buckets.rows.size() : std::min(buckets.rows.size(), static_cast<size_t>(sel.limit));
    std::vector<cxr::index::TopRow> head(buckets.rows.begin(), buckets.rows.begin() + static_cast<long>(shown));
    cxr::index::loadTitles(db, all, head);
    cxr::index::loadDetails(db, all, head);
    std::move(head.begin(), head.end(), buckets.rows.begin());
    return cxr::tool::siteOf(buckets, sel.limit, source);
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
        "holds no crash, or when the output cannot be written.",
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
    app.add_option("--names", opts.names,
                   "name the ids of session types, platforms and languages from this names file (default: "
                   "CRASH_DIR/cxr-names when there is one, else the installed default, which names none)")
        ->option_text("FILE")
        ->check(cxr::cli::nonEmpty());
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
    std::optional<cxr::index::WindowTable> windowTable;
    try {
        auto db = cxr::db::openDatabase(dbPath, cxr::db::OpenMode::ReadOnly);
        cxr::index::openSchema(*db, false);
        if (!cxr::index::selectsAny(*db, sel)) {
            std::fputs(emptySelectionText(sel, cxr::index::indexContents(*db)).c_str(), stderr);
            return kExitUsage;
        }
        const bool byTitle = opts.group.empty() ? cxr::index::hasTitles(*db) : opts.group == "title";
        if (window && opts.html.empty()) {
            windowTable = cxr::index::loadWindowTable(
                *db, sel, *window,
                opts.json || opts.csv ? cxr::index::TitleDetail::Full : cxr::index::TitleDetail::Table);
        } else if (opts.missingSymbols) {
            auto catalog = indexCatalog(opts, dbPath, *db, true);
            if (catalog)
                for (const std::string &line : catalog->unusableMaps())
                    std::fprintf(stderr, "cxrtop: %s\n", line.c_str());
            missingSymbols = cxr::tool::missingSymbolsReport(*db, sel, catalog.get(), cxr::db::isPostgresUri(dbPath));
        } else if (!opts.html.empty()) {
            site = loadSite(opts, dbPath, *db, sel, byTitle, *names, window);
        } else if (byTitle) {
            // The text table shows less of each row than JSON and CSV.
            titles = cxr::index::loadTitleTable(
                *db, sel, opts.json || opts.csv ? cxr::index::TitleDetail::Full : cxr::index::TitleDetail::Table);
        } else {
            table = cxr::index::loadTop(*db, sel);
        }
    } catch (const cxr::db::DbError &e) {
        std::fprintf(stderr, "cxrtop: %s\n", e.what());
        // The hint only for an index that is not there, not for one that
        // may not be read.
        if (std::strstr(e.what(), "cannot open") != nullptr && !cxr::db::looksLikeServer(dbPath) &&
            !cxr::db::isPostgresUri(dbPath) && access(dbPath.c_str(), F_OK) != 0 && errno == ENOENT)
            std::fprintf(stderr, "cxrtop: no crash index at %s; run cxrindex %s first\n",
                         cxr::db::databaseName(dbPath).c_str(),
                         opts.crashDir.empty() ? "CRASH_DIR" : opts.crashDir.c_str());
        return kExitUsage;
    } catch (const std::runtime_error &e) {  // the map catalog given
        std::fprintf(stderr, "cxrtop: %s\n", e.what());
        return kExitUsage;
    }
    if (windowTable) {
        if (opts.json)
            cxr::tool::printJson(*windowTable, *names, opts.withStuck, stdout);
        else if (opts.csv)
            cxr::tool::printCsv(*windowTable, *names, stdout);
        else
            cxr::tool::printText(*windowTable, *names, stdout);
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
            cxr::tool::printJson(*titles, *names, opts.withStuck, stdout);
        else if (opts.csv)
            cxr::tool::printCsv(*titles, *names, stdout);
        else
            cxr::tool::printText(*titles, *names, stdout);
    } else {
        if (opts.json)
            cxr::tool::printJson(table, *names, opts.withStuck, stdout);
        else if (opts.csv)
            cxr::tool::printCsv(table, *names, stdout);
        else
            cxr::tool::printText(table, *names, stdout);
    }
    if (!cxr::cli::flushStandardOutput("cxrtop")) return kExitUsage;
    return 0;
}
