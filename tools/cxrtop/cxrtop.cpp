// cxrtop: the top crashers of the crash index, as a table, JSON Lines or
// CSV.
//
// Exit status: 0; 1 for a usage error, or when there is no index to read.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "bucket_titles.h"
#include "open_database.h"
#include "schema.h"
#include "top_output.h"
#include "top_query.h"

namespace {

constexpr int kExitUsage = 1;

struct Options {
    std::string crashDir;
    std::string db;
    std::string source;
    int session = -1;
    std::string version;
    int64_t limit = 20;
    bool json = false;
    bool csv = false;
    std::string group;  // "title" or "signature"; empty: title once the index has titles
};

// "M.N" with both numbers within 16 bits.
bool parseVersion(const std::string &text, std::pair<uint16_t, uint16_t> &out) {
    unsigned major = 0, minor = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%5u.%5u%n", &major, &minor, &used) != 2 ||
        used != static_cast<int>(text.size()) || major > 0xFFFF || minor > 0xFFFF || text[0] < '0' ||
        text[0] > '9')
        return false;
    out = {static_cast<uint16_t>(major), static_cast<uint16_t>(minor)};
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options opts;
    CLI::App app{
        "Prints the top crashers of the crash index ranked by their crash count, after a line with the "
        "selection's totals: one row per crash title (merging its buckets across versions and signatures), "
        "or per bucket (session type, version and stack signature) with --group signature.\n"
        "Exit status: 0; 1 for a usage error, or when there is no index (run cxrindex first).",
        "cxrtop"};
    // CRASH_DIR is checked after the parse, so that --version alone prints
    // the program's version.
    app.add_option("CRASH_DIR", opts.crashDir,
                   "the crash directory indexed by cxrindex (required unless --db names the index)");
    app.add_option("--db", opts.db,
                   "the index database: an SQLite file (default: CRASH_DIR/cxrindex.db), or a PostgreSQL "
                   "server as a postgresql:// URI without a password (that comes from ~/.pgpass or PGPASSWORD)");
    app.add_option("--source", opts.source,
                   "only the crash tree indexed under this name (cxrindex --source); all of them by default");
    app.add_option("--session", opts.session, "only this session type")->check(CLI::Range(0, 65535));
    auto *version = app.add_option("--version", opts.version,
                                   "only this version, M.N (major.minor); without M.N, print the program's "
                                   "version and exit")
                        ->expected(0, 1);
    app.add_option("--limit", opts.limit, "print at most N rows (default 20); 0 prints every bucket")
        ->check(CLI::NonNegativeNumber);
    auto *json = app.add_flag("--json", opts.json, "one JSON object per row per line (JSON Lines)");
    auto *csv = app.add_flag("--csv", opts.csv, "CSV (RFC 4180) with a header row, the scalar members only");
    json->excludes(csv);
    app.add_option("--group", opts.group,
                   "title: one row per title, merging its buckets across versions and signatures (the default "
                   "once cxrindex has made titles); signature: one row per bucket")
        ->check(CLI::IsMember({"title", "signature"}));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }

    if (version->count() > 0 && opts.version.empty()) {
        std::printf("cxrtop %s\n", CXR_VERSION);
        return 0;
    }
    if (opts.crashDir.empty() && opts.db.empty()) {
        std::fprintf(stderr, "CRASH_DIR or --db is required\nRun with --help for more information.\n");
        return kExitUsage;
    }

    cxr_index::TopSelection sel;
    sel.limit = opts.limit;
    if (!opts.source.empty()) sel.source = opts.source;
    if (opts.session >= 0) sel.session = static_cast<uint16_t>(opts.session);
    if (!opts.version.empty()) {
        std::pair<uint16_t, uint16_t> v;
        if (!parseVersion(opts.version, v)) {
            std::fprintf(stderr, "cxrtop: --version wants major.minor, such as 1.2, not \"%s\"\n",
                         opts.version.c_str());
            return kExitUsage;
        }
        sel.version = v;
    }

    const std::string dbPath = opts.db.empty() ? cxr_index::defaultDatabase(opts.crashDir) : opts.db;
    cxr_index::TopTable table;
    std::optional<cxr_index::TitleTable> titles;
    try {
        auto db = cxr_index::openDatabase(dbPath, cxr_index::OpenMode::Existing);
        cxr_index::openSchema(*db, false);
        const bool byTitle = opts.group.empty() ? cxr_index::hasTitles(*db) : opts.group == "title";
        if (byTitle) {
            // Rows are made of every selected bucket; the limit counts rows.
            cxr_index::TopSelection all = sel;
            all.limit = 0;
            cxr_index::TopTable buckets = cxr_index::loadRanked(*db, all);
            cxr_index::loadTitles(*db, all, buckets.rows);
            titles = cxr_index::groupByTitle(buckets, sel.limit, [&](std::vector<cxr_index::TopRow> &rows) {
                cxr_index::loadDetails(*db, all, rows);
            });
        } else {
            table = cxr_index::loadTop(*db, sel);
        }
    } catch (const cxr_index::DbError &e) {
        std::fprintf(stderr, "cxrtop: %s\n", e.what());
        if (std::strstr(e.what(), "cannot open") != nullptr)
            std::fprintf(stderr, "cxrtop: no crash index at %s; run cxrindex %s first\n",
                         cxr_index::databaseName(dbPath).c_str(),
                         opts.crashDir.empty() ? "CRASH_DIR" : opts.crashDir.c_str());
        return kExitUsage;
    }
    if (titles) {
        if (opts.json) cxrtop::printJson(*titles, stdout);
        else if (opts.csv) cxrtop::printCsv(*titles, stdout);
        else cxrtop::printText(*titles, stdout);
    } else {
        if (opts.json) cxrtop::printJson(table, stdout);
        else if (opts.csv) cxrtop::printCsv(table, stdout);
        else cxrtop::printText(table, stdout);
    }
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "cxrtop: cannot write standard output: %s\n", std::strerror(errno));
        return kExitUsage;
    }
    return 0;
}
