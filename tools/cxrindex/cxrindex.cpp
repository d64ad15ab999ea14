// cxrindex: adds the frames of a crash tree that are not indexed yet to the
// crash index; lists the sources (crash trees) an index holds, and removes
// one source's rows.
//
// Exit status: 0 when every file was indexed; 1 for a usage error, a
// database that cannot be used (not an index, made by a newer version,
// locked by another indexer past the wait); 2 when damage was met (a
// malformed frame header, a record that does not decode, a file or folder
// that cannot be read): the rest of the tree is indexed all the same; also
// 2 when the connection to a database server is lost mid-run.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/out_of_memory.h"
#include "cli/program.h"
#include "cli/time_option.h"
#include "cxrindex/progress_line.h"
#include "db/open_database.h"
#include "db/pg_uri.h"
#include "ingest/bucket_titles.h"
#include "ingest/indexer.h"
#include "ingest/schema.h"
#include "ingest/sources.h"
#include "text/time_text.h"
#include "text/visible_text.h"
#include "title/map_catalog.h"
#include "tree/crash_tree.h"
#include "tree/tree_identity.h"

namespace {

using cxr::cli::kExitDamaged;
using cxr::cli::kExitUsage;

struct Options {
    std::string crashDir;
    std::string db;
    std::string source;
    bool quiet = false;
    int wait = 30;
    std::string catalog;                               // symbolize titles through this map catalog
    std::string rules;                                 // title rules; empty for the default rules
    bool sources = false;                              // list the sources instead of indexing
    bool json = false;                                 // the list as JSON Lines
    std::string dropSource;                            // remove this source instead of indexing
    std::pair<std::string, std::string> renameSource;  // OLD NEW: give source OLD the name NEW instead of indexing
    bool prune = false;                                // remove the rows of the files gone from the tree
    std::string seenAt;                                // the time recorded for the run; empty: now
};

const char *const kProgram = "cxrindex";

class Reporter : public cxr::index::IndexObserver {
public:
    explicit Reporter(bool showProgress) : line_(showProgress) {}
    void problem(const std::string &line) override {
        line_.clear();
        // Paths of the tree and of the index are data: escaped.
        std::fprintf(stderr, "cxrindex: %s\n", cxr::text::visibleText(line, cxr::text::Breaks::Escape).c_str());
    }
    void progress(const cxr::index::IndexProgress &p) override { line_.update(p); }
    void done() { line_.clear(); }

private:
    cxr::tool::ProgressLine line_;
};

std::string summaryLine(const cxr::index::IndexSummary &s, double seconds) {
    char head[160];
    std::snprintf(head, sizeof head, "indexed %lld frames from %lld files in %.1f s", static_cast<long long>(s.frames),
                  static_cast<long long>(s.files), seconds);
    std::string line = head;
    auto add = [&line](int64_t n, const char *one, const char *many) {
        if (n > 0) line += ", " + std::to_string(n) + " " + (n == 1 ? one : many);
    };
    add(s.damagedFrames, "damaged frame", "damaged frames");
    add(s.badHeaders, "malformed frame header", "malformed frame headers");
    add(s.unreadable, "unreadable file or folder", "unreadable files or folders");
    add(s.links, "symbolic link passed over", "symbolic links passed over");
    add(s.vanished, "file gone from the tree (still counted until --prune)",
        "files gone from the tree (still counted until --prune)");
    if (s.pruned > 0)
        line += ", pruned " + std::to_string(s.pruned) + (s.pruned == 1 ? " file" : " files") +
                " gone from the tree (" + std::to_string(s.prunedCrashes) +
                (s.prunedCrashes == 1 ? " crash)" : " crashes)");
    if (s.changed > 0)
        line += ", " + std::to_string(s.changed) +
                (s.changed == 1 ? " file changed before its indexed end, read again from its start"
                                : " files changed before their indexed end, read again from their start");
    if (s.foreign > 0)
        line +=
            ", removed " + std::to_string(s.foreign) +
            (s.foreign == 1 ? " file not named as cxrsplit names it (" : " files not named as cxrsplit names them (") +
            std::to_string(s.foreignCrashes) + (s.foreignCrashes == 1 ? " crash)" : " crashes)");
    return line;
}

// Without --catalog, the catalog the index's titles were made with, so
// that a run without it titles new buckets as the others are: only for a
// local SQLite index (a path stored in a shared database is another
// host's and never opened) and only when it can be read here; null
// otherwise, and titleBuckets then keeps the stored titles.
std::unique_ptr<cxr::title::MapCatalog> storedCatalog(cxr::db::Database &db, std::string &catalogPath) {
    if (db.kind() != cxr::db::DbKind::LocalFile) return nullptr;
    const std::optional<std::string> stored = cxr::index::titleCatalog(db);
    if (!stored) return nullptr;
    try {
        auto catalog = std::make_unique<cxr::title::MapCatalog>(*stored);
        catalogPath = *stored;
        return catalog;
    } catch (const std::runtime_error &) {
        return nullptr;
    }
}

// A name or path from the index (any host sharing it may have set it) as a
// terminal shows it on one line.
std::string visible(std::string_view text) { return cxr::text::visibleText(text, cxr::text::Breaks::Escape); }

// The sources of the index, one a line after a line feed, for a message
// naming an unknown one; " none" for none.
std::string sourceNames(cxr::db::Database &db) {
    std::string names;
    for (const auto &s : cxr::index::listSources(db)) names += "\n  " + visible(s.name);
    return names.empty() ? " none" : names;
}

// "YYYY-MM-DDTHH:MM:SSZ"; "-" for none.
std::string timeText(const std::optional<int64_t> &t) {
    const std::string text = t ? cxr::text::isoTime(*t) : std::string();
    return text.empty() ? "-" : text;
}

// Prints the sources as a table or as JSON Lines.
void printSources(const std::vector<cxr::index::SourceInfo> &list, bool json) {
    if (json) {
        for (const auto &s : list) {
            nlohmann::json j{{"name", s.name},         {"path", nullptr},    {"host", nullptr},
                             {"files", s.files},       {"frames", s.frames}, {"crashes", s.crashes},
                             {"vanished", s.vanished}, {"last_run", nullptr}};
            if (s.path) j["path"] = *s.path;
            if (s.host) j["host"] = *s.host;
            if (s.lastRun) j["last_run"] = timeText(s.lastRun);
            std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        }
        return;
    }
    // Names, paths and hosts are any host's: escaped, padded to the
    // columns a terminal gives them.
    auto cell = [](std::string_view text, std::size_t width) {
        std::string shown = visible(text);
        const std::size_t used = cxr::text::columns(shown);
        if (used < width) shown.append(width - used, ' ');
        return shown;
    };
    std::printf("%-30s %-30s %-16s %8s %10s %12s %8s  %s\n", "SOURCE", "PATH", "HOST", "FILES", "FRAMES", "CRASHES",
                "VANISHED", "LAST RUN");
    for (const auto &s : list)
        std::printf("%s %s %s %8lld %10lld %12lld %8lld  %s\n", cell(s.name, 30).c_str(),
                    cell(s.path ? *s.path : "-", 30).c_str(), cell(s.host ? *s.host : "-", 16).c_str(),
                    static_cast<long long>(s.files), static_cast<long long>(s.frames),
                    static_cast<long long>(s.crashes), static_cast<long long>(s.vanished), timeText(s.lastRun).c_str());
}

// --rename-source OLD NEW, under the locks of both names.
int renameSource(cxr::db::Database &db, const std::string &from, const std::string &to) {
    if (cxr::index::sourceExists(db, to)) {
        std::fprintf(stderr, "cxrindex: %s: a source named %s exists already; nothing renamed\n", db.name().c_str(),
                     visible(to).c_str());
        return kExitUsage;
    }
    if (!cxr::index::renameSource(db, from, to)) {
        std::fprintf(stderr, "cxrindex: %s: no source named %s; the sources are:%s\n", db.name().c_str(),
                     visible(from).c_str(), sourceNames(db).c_str());
        return kExitUsage;
    }
    std::printf("renamed source %s to %s\n", visible(from).c_str(), visible(to).c_str());
    return cxr::cli::flushStandardOutput(kProgram) ? 0 : kExitUsage;
}

// --sources, --drop-source and --rename-source: reads or changes the index, indexes nothing.
int manageSources(const Options &opts) {
    const std::string dbPath = opts.db.empty() ? cxr::tree::defaultIndexPath(opts.crashDir) : opts.db;
    const cxr::cli::Reading reading("the index " + cxr::db::shownDatabase(dbPath));
    try {
        // Listing only reads: it opens the index read-only, as cxrtop does.
        auto db =
            cxr::db::openDatabase(dbPath, opts.sources ? cxr::db::OpenMode::ReadOnly : cxr::db::OpenMode::Existing);
        cxr::index::openSchema(*db, false);
        if (opts.sources) {
            printSources(cxr::index::listSources(*db), opts.json);
            return cxr::cli::flushStandardOutput(kProgram) ? 0 : kExitUsage;
        }
        std::vector<std::string> names{opts.dropSource};
        if (!opts.renameSource.first.empty()) names = {opts.renameSource.first, opts.renameSource.second};
        for (const std::string &name : names)
            if (!db->lockSource(name, opts.wait)) {
                std::fprintf(stderr, "cxrindex: %s: another cxrindex is indexing source %s; gave up after %d s\n",
                             db->name().c_str(), visible(name).c_str(), opts.wait);
                return kExitUsage;
            }
        if (!opts.renameSource.first.empty()) return renameSource(*db, names[0], names[1]);
        const auto removed = cxr::index::dropSource(*db, opts.dropSource);
        if (!removed) {
            std::fprintf(stderr, "cxrindex: %s: no source named %s; the sources are:%s\n", db->name().c_str(),
                         visible(opts.dropSource).c_str(), sourceNames(*db).c_str());
            return kExitUsage;
        }
        std::printf("removed source %s: %lld files, %lld frames, %lld crashes\n", visible(removed->name).c_str(),
                    static_cast<long long>(removed->files), static_cast<long long>(removed->frames),
                    static_cast<long long>(removed->crashes));
        return cxr::cli::flushStandardOutput(kProgram) ? 0 : kExitUsage;
    } catch (const cxr::db::DbError &e) {
        std::fprintf(stderr, "cxrindex: %s\n", e.what());
        return kExitUsage;
    }
}

}  // namespace

static int runMain(int argc, char **argv) {
    Options opts;
    const std::string idFile = cxr::tree::treeIdPath("CRASH_DIR");
    CLI::App app{
        "Adds the frames of the per-signature logs under CRASH_DIR (as cxrsplit makes them) that are not "
        "indexed yet to the crash index, an SQLite database (CRASH_DIR/cxrindex.db unless --db is given).\n"
        "With --sources, --drop-source or --rename-source, lists the sources (crash trees) of the index, removes "
        "one or renames one. A source name belongs to one tree: a tree of another identity is not indexed under "
        "it.\n"
        "Exit status: 0 when everything was indexed, 1 for a usage error, a database that cannot be used or a "
        "crash tree identity (" +
            idFile +
            ") that is damaged or cannot be written, "
            "2 when damaged frames, unreadable files or symbolic links in the tree were met (the rest is "
            "indexed).",
        "cxrindex"};
    app.add_option("CRASH_DIR", opts.crashDir,
                   "the crash directory cxrsplit files into (with --sources, --drop-source or --rename-source, only to "
                   "find its "
                   "index when --db is not given)")
        ->check(cxr::cli::nonEmpty());
    cxr::cli::addDbOption(app, opts.db);
    app.add_option("--source", opts.source,
                   "the name of this crash tree in the index (default: the name the index keeps for the tree's "
                   "identity, " +
                       idFile +
                       "; a new tree is named after the host and CRASH_DIR's absolute path, as host:/path, at its "
                       "first run)")
        ->option_text("NAME")
        ->check(cxr::cli::nonEmpty());
    auto *list = app.add_flag("--sources", opts.sources,
                              "list the sources of the index (name, path, host, files, frames, crashes, last run) "
                              "instead of indexing");
    app.add_flag("--json", opts.json, "with --sources: one JSON object per line")->needs(list);
    auto *drop = app.add_option("--drop-source", opts.dropSource,
                                "remove every row of the source NAME from the index instead of indexing")
                     ->option_text("NAME")
                     ->excludes(list)
                     ->check(cxr::cli::nonEmpty());
    auto *rename = app.add_option("--rename-source", opts.renameSource,
                                  "give the source OLD the name NEW (its rows, counts and tree go with it) instead "
                                  "of indexing; refused when a source NEW exists")
                       ->option_text("OLD NEW")
                       ->excludes(list)
                       ->excludes(drop)
                       ->check(cxr::cli::nonEmpty());
    app.add_flag("--prune", opts.prune,
                 "remove the rows of the files gone from the tree (deleted or moved away); without it they stay "
                 "counted, and the run reports how many there are")
        ->excludes(list)
        ->excludes(drop)
        ->excludes(rename);
    app.add_option("--seen-at", opts.seenAt,
                   "record this time for the run, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC), instead of now: the "
                   "time new frames are first seen, and the day their crashes count for")
        ->option_text("TIME")
        ->excludes(list)
        ->excludes(drop)
        ->excludes(rename);
    app.add_flag("-q,--quiet", opts.quiet, "print only errors");
    cxr::cli::addNumberOption(app, "--wait", opts.wait, 0, cxr::cli::kWaitSecondsMax,
                              "seconds to wait for another cxrindex on the same database (default 30)");
    app.add_option("--catalog", opts.catalog,
                   "make bucket titles from stacks symbolized through this map catalog (writes .alg cache files "
                   "beside the maps)")
        ->option_text("FILE")
        ->check(cxr::cli::nonEmpty());
    app.add_option("--rules", opts.rules, "make bucket titles with the rules of this file instead of the default rules")
        ->option_text("FILE")
        ->check(cxr::cli::nonEmpty());
    cxr::cli::addVersionFlag(app, "cxrindex");
    if (const std::optional<int> status = cxr::cli::parse(app, argc, argv)) return *status;
    const bool managing = opts.sources || !opts.dropSource.empty() || !opts.renameSource.first.empty();
    if (opts.crashDir.empty() && !(managing && !opts.db.empty())) {
        std::fprintf(stderr, "cxrindex: CRASH_DIR is required%s\nRun with --help for more information.\n",
                     managing ? " unless --db is given" : "");
        return kExitUsage;
    }
    if (managing && !opts.source.empty()) {
        std::fprintf(stderr, "cxrindex: --source does not go with --sources, --drop-source or --rename-source\n");
        return kExitUsage;
    }
    if (managing) return manageSources(opts);
    std::optional<int64_t> seenAt;
    if (!opts.seenAt.empty() && !(seenAt = cxr::cli::timeOption(kProgram, "--seen-at", opts.seenAt))) return kExitUsage;

    const auto started = std::chrono::steady_clock::now();
    struct stat st;
    const int err = stat(opts.crashDir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (err != 0) {
        std::fprintf(stderr, "cxrindex: %s: cannot read the crash directory: %s\n", opts.crashDir.c_str(),
                     std::strerror(err));
        return kExitUsage;
    }
    // The title rules and the catalog are read before the index is opened:
    // a bad one changes nothing.
    std::optional<cxr::title::Rules> rules;
    std::unique_ptr<cxr::title::MapCatalog> catalog;
    try {
        const cxr::cli::Reading reading(opts.catalog.empty() ? "the title rules" : "the catalog " + opts.catalog);
        rules = opts.rules.empty() ? cxr::title::Rules::defaults() : cxr::title::Rules::load(opts.rules);
        if (!opts.catalog.empty()) catalog = std::make_unique<cxr::title::MapCatalog>(opts.catalog);
    } catch (const std::runtime_error &e) {
        std::fprintf(stderr, "cxrindex: %s\n", e.what());
        return kExitUsage;
    }
    const std::string dbPath = opts.db.empty() ? cxr::tree::defaultIndexPath(opts.crashDir) : opts.db;
    Reporter reporter(!opts.quiet && isatty(STDERR_FILENO));
    cxr::index::IndexSummary summary;
    const cxr::cli::Reading reading("the crash tree " + opts.crashDir + " into the index " +
                                    cxr::db::shownDatabase(dbPath));
    try {
        auto db = cxr::db::openDatabase(dbPath, cxr::db::OpenMode::Create);
        auto locked = [&](const std::string &name) {
            if (db->lockSource(name, opts.wait)) return true;
            std::fprintf(stderr, "cxrindex: %s: another cxrindex is indexing into it; gave up after %d s\n",
                         db->name().c_str(), opts.wait);
            return false;
        };
        // The schema is read (or made) under the lock of the name the run
        // expects; a tree the index knows by another name takes that
        // name's lock as well.
        const std::string expected = opts.source.empty() ? cxr::index::defaultSource(opts.crashDir) : opts.source;
        if (!locked(expected)) return kExitUsage;
        cxr::index::openSchema(*db, true);
        cxr::index::SourceChoice source;
        try {
            source = cxr::index::chooseSource(*db, opts.crashDir, opts.source);
        } catch (const cxr::tree::TreeIdError &e) {
            std::fprintf(stderr, "cxrindex: %s; nothing indexed%s\n", e.what(),
                         opts.source.empty() ? " (give --source NAME to index the tree under that name)" : "");
            return kExitUsage;
        } catch (const cxr::index::SourceTreeError &e) {
            std::fprintf(stderr,
                         "cxrindex: %s; nothing indexed (a source name belongs to one tree: give this tree another "
                         "--source, or move the name first with --rename-source or --drop-source)\n",
                         e.what());
            return kExitUsage;
        }
        cxr::index::IndexRun run{opts.crashDir, source.name, seenAt.value_or(static_cast<int64_t>(std::time(nullptr))),
                                 opts.prune};
        if (run.source != expected) {
            db->prepareWriter();
            if (!locked(run.source)) return kExitUsage;
        }
        db->prepareWriter();
        cxr::index::recordSourceRun(*db, run.source, source.treeId, cxr::index::absolutePath(opts.crashDir),
                                    cxr::index::hostName(), run.runTime);
        summary = cxr::index::indexTree(*db, run, reporter);
        std::string catalogPath = opts.catalog;
        if (!catalog) catalog = storedCatalog(*db, catalogPath);
        if (catalog)
            for (const std::string &line : catalog->unusableMaps()) reporter.problem(line);
        cxr::index::TitleSources sources{&*rules, catalogPath, catalog ? catalog->get() : nullptr};
        cxr::index::titleBuckets(*db, sources);
    } catch (const cxr::db::DbError &e) {
        reporter.done();
        if (e.code() == cxr::db::DbErrorCode::LostConnection) {
            // Mid-run: the server rolled back the open transaction.
            std::fprintf(stderr, "cxrindex: %s; the next run goes on from the last commit\n", e.what());
            return kExitDamaged;
        }
        std::fprintf(stderr, "cxrindex: %s\n", e.what());
        return kExitUsage;
    }
    reporter.done();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!opts.quiet) std::fprintf(stderr, "%s\n", summaryLine(summary, seconds).c_str());
    return summary.damaged() ? kExitDamaged : 0;
}

int main(int argc, char **argv) {
    return cxr::cli::guardMemory("cxrindex", [&] { return runMain(argc, argv); });
}
