// cxrusage: imports into the crash index how much each version was played
// (daily sessions, users and minutes per session type and version, from
// the game's telemetry), and lists what the index holds with the days
// missing.
//
// Exit status: 0; 1 for a usage error, a usage file with a bad line
// (nothing of it imported), or an index that cannot be read or written.
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/help_format.h"
#include "cli/program.h"
#include "cli/time_option.h"
#include "cxrusage/usage_output.h"
#include "db/open_database.h"
#include "ingest/schema.h"
#include "text/time_parse.h"
#include "text/visible_text.h"
#include "tree/crash_tree.h"
#include "usage/usage_listing.h"
#include "usage/usage_reader.h"
#include "usage/usage_store.h"

namespace {

using cxr::cli::kExitUsage;

const char *const kProgram = "cxrusage";

struct Options {
    std::string file;
    std::string crashDir;
    std::string db;
    std::string format = "auto";
    std::string since, until, now;
    bool days = false;
    bool json = false;
};

int fail(const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, cxr::text::visibleText(message, cxr::text::Breaks::Escape).c_str());
    return kExitUsage;
}

std::string dbPath(const Options &o) { return o.db.empty() ? cxr::tree::defaultIndexPath(o.crashDir) : o.db; }

int runImport(const Options &o) {
    const auto format = o.format == "csv"     ? cxr::usage::UsageFormat::Csv
                        : o.format == "jsonl" ? cxr::usage::UsageFormat::JsonLines
                                              : cxr::usage::UsageFormat::Auto;
    try {
        // The whole file is read and checked before the index is opened:
        // a bad line leaves the index as it was.
        const std::vector<cxr::usage::UsageRow> rows = cxr::usage::readUsage(o.file, format);
        auto db = cxr::db::openDatabase(dbPath(o), cxr::db::OpenMode::Create);
        cxr::index::openSchema(*db, true);
        const cxr::usage::ImportSummary s =
            cxr::usage::importUsage(*db, rows, static_cast<int64_t>(std::time(nullptr)));
        const std::string name = o.file == "-" ? "standard input" : o.file;
        std::printf("%s\n",
                    cxr::text::visibleText("imported " + std::to_string(s.rows) + (s.rows == 1 ? " row" : " rows") +
                                               " on " + std::to_string(s.days) + (s.days == 1 ? " day" : " days") +
                                               " from " + name + " (" + std::to_string(s.replaced) + " replaced)",
                                           cxr::text::Breaks::Escape)
                        .c_str());
    } catch (const cxr::usage::UsageError &e) {
        return fail(std::string(e.what()) + "; nothing imported");
    } catch (const cxr::db::DbError &e) {
        return fail(std::string(e.what()) + "; nothing imported");
    }
    return cxr::cli::flushStandardOutput(kProgram) ? cxr::cli::kExitOk : kExitUsage;
}

// The first day that begins at or after t.
int64_t dayFrom(int64_t t) { return cxr::text::dayOf(t) + (t % cxr::text::kSecondsPerDay != 0 ? 1 : 0); }

int runList(const Options &o) {
    const int64_t clock = static_cast<int64_t>(std::time(nullptr));
    std::optional<int64_t> now = clock;
    if (!o.now.empty() && !(now = cxr::cli::timeOption(kProgram, "--now", o.now))) return kExitUsage;
    cxr::usage::DayWindow window;
    if (!o.since.empty()) {
        const std::optional<int64_t> since = cxr::cli::timeOption(kProgram, "--since", o.since, now);
        if (!since) return kExitUsage;
        window.from = dayFrom(*since);
    }
    if (!o.until.empty() || !o.since.empty()) {
        std::optional<int64_t> until = now;
        if (!o.until.empty() && !(until = cxr::cli::timeOption(kProgram, "--until", o.until, now))) return kExitUsage;
        window.to = dayFrom(*until) - 1;
    }
    if (window.from && window.to && *window.from > *window.to) return fail("--since and --until leave no day");
    try {
        auto db = cxr::db::openDatabase(dbPath(o), cxr::db::OpenMode::ReadOnly);
        cxr::index::openSchema(*db, false);
        bool any = false;
        if (o.days) {
            cxr::tool::DayPrinter printer(o.json, stdout);
            cxr::usage::visitUsageDays(*db, window, [&](const cxr::usage::UsageDayItem &i) { printer.print(i); });
            any = printer.printedAny();
        } else {
            const auto list = cxr::usage::summarizeUsage(*db, window);
            any = !list.empty();
            if (any) cxr::tool::printSummaries(list, o.json, stdout);
        }
        if (!any)
            std::fprintf(stderr, "%s: no usage in %s\n", kProgram,
                         window.from || window.to ? "the window" : "the index");
    } catch (const cxr::db::DbError &e) {
        return fail(e.what());
    }
    return cxr::cli::flushStandardOutput(kProgram) ? cxr::cli::kExitOk : kExitUsage;
}

void addCrashDir(CLI::App &app, Options &o) {
    app.add_option("CRASH_DIR", o.crashDir,
                   "the crash directory whose index (CRASH_DIR/cxrindex.db) holds the usage, unless --db names one")
        ->check(cxr::cli::nonEmpty());
    cxr::cli::addDbOption(app, o.db);
}

}  // namespace

int main(int argc, char **argv) {
    Options opts;
    CLI::App app{
        "Keeps in the crash index how much each version was played: daily sessions, and users and minutes "
        "of play when known, per session type and version, from the game's own telemetry.\n"
        "  cxrusage import [--db DB] FILE [CRASH_DIR]\n"
        "  cxrusage list [--db DB] [--since TIME] [--until TIME] [OPTIONS] [CRASH_DIR]\n"
        "Exit status: 0; 1 for a usage error, a usage file with a bad line (nothing of it is imported), or an "
        "index that cannot be read or written.",
        kProgram};
    // The subcommands take the help's layout when they are added.
    app.formatter(std::make_shared<cxr::cli::HelpFormatter>(cxr::cli::helpWidth()));
    app.require_subcommand(1);
    cxr::cli::addVersionFlag(app, kProgram);

    CLI::App *import = app.add_subcommand(
        "import",
        "imports FILE (- for standard input): CSV with a header, or JSON Lines, of the columns date (a UTC day, "
        "YYYY-MM-DD), session_type, version (M.N), sessions, and optionally users and minutes. Each day the "
        "file names replaces the index's rows of that day for the session types and versions it names on "
        "it, so a file imported twice counts once. A bad line is an error naming FILE:LINE, and nothing of "
        "the file is imported.");
    import->add_option("FILE", opts.file, "the usage file, - for standard input")
        ->required()
        ->check(cxr::cli::nonEmpty());
    addCrashDir(*import, opts);
    import
        ->add_option("--format", opts.format,
                     "csv, jsonl, or auto (default: JSON Lines when the first line begins "
                     "with {, else CSV)")
        ->check(CLI::IsMember({"auto", "csv", "jsonl"}))
        ->option_text("FORMAT");

    CLI::App *list = app.add_subcommand(
        "list",
        "lists, per session type and version, the days the index holds usage for (the first, the last, how "
        "many), the days missing between them and the sums; a missing day is never taken as 0 sessions. With "
        "--since or --until, the days of that window, and the missing days are those of the window.");
    addCrashDir(*list, opts);
    list->add_option("--since", opts.since,
                     "only the days that begin at or after TIME: YYYY-MM-DD, YYYY-MM-DDTHH:MM:SSZ (UTC), or Nd / Nh "
                     "before now; every day from it on without a row is missing")
        ->option_text("TIME");
    list->add_option("--until", opts.until,
                     "only the days that begin before TIME (default with --since: now); every day up to it without "
                     "a row is missing")
        ->option_text("TIME");
    list->add_option("--now", opts.now,
                     "the time taken as now by --since, --until and Nd / Nh, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ "
                     "(default: the clock's)")
        ->option_text("TIME");
    list->add_flag("--days", opts.days, "one line per day instead: each row, and the missing days between them");
    list->add_flag("--json", opts.json, "one JSON object per line (JSON Lines)");

    if (const std::optional<int> status = cxr::cli::parse(app, argc, argv)) return *status;
    if (opts.crashDir.empty() && opts.db.empty()) {
        std::fprintf(stderr, "%s: CRASH_DIR or --db is required\nRun with --help for more information.\n", kProgram);
        return kExitUsage;
    }
    return import->parsed() ? runImport(opts) : runList(opts);
}
