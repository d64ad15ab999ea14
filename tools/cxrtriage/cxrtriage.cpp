// cxrtriage: the triage records of the crash index. Marks a title row
// resolved in a version, ignored (until a version), open again, or gives
// it a bug and a note; lists every record with its state and history.
//
// Exit status: 0; 1 for a usage error, a row that cannot be named, or an
// index that cannot be read or written.
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/out_of_memory.h"
#include "cli/program.h"
#include "cxrtriage/triage_list_output.h"
#include "db/open_database.h"
#include "db/pg_uri.h"
#include "ingest/schema.h"
#include "text/visible_text.h"
#include "tree/crash_tree.h"
#include "triage/row_lookup.h"
#include "triage/triage_action.h"
#include "triage/triage_state.h"
#include "triage/triage_store.h"
#include "triage/unix_user.h"

namespace {

using cxr::cli::kExitUsage;

// Holds the command line as given. main checks which options go together and only then turns them
// into a request or a listing.
struct Options {
    std::vector<std::string> words;  // TITLE ACTION [CRASH_DIR], or [CRASH_DIR] with --list
    std::string db;
    // -1 means the option was not given. The parser accepts only 0 to 65535, so a value of 0 or
    // more is one from the user.
    int session = -1;
    bool acrossSessions = false;
    bool list = false;
    bool json = false;
    // Optional, so that an option left out differs from one given empty: no --note leaves the
    // field unset, while --note "" carries an empty text, which removes the note.
    std::optional<std::string> in, until, bug, note;
};

// Returns the exit status so that a caller can report and leave main in one statement.
int usage(const std::string &message) {
    std::fprintf(stderr, "cxrtriage: %s\nRun with --help for more information.\n", message.c_str());
    return kExitUsage;
}

}  // namespace

static int runMain(int argc, char **argv) {
    Options opts;
    CLI::App app{
        "Keeps the triage of the crash index's rows by title: TITLE (as cxrtop prints it, or a signature "
        "XXXX-XXXX naming its bucket's title) in a session type is resolved in a version, ignored, reopened, or "
        "given a bug and a note; cxrtop shows each row's state. ACTION is one of resolve (--in M.N), ignore "
        "([--until M.N]), reopen, note (--note TEXT), link (--bug URL); --bug and --note go with any action. "
        "With --list, every record with its state and history.\n"
        "Exit status: 0; 1 for a usage error, a row that cannot be named, or an index that cannot be read or "
        "written.",
        "cxrtriage"};
    app.add_option("ARGS", opts.words,
                   "TITLE, the row's title; ACTION, what to do with it; CRASH_DIR, the crash directory indexed by "
                   "cxrindex (required unless --db names the index). With --list, only [CRASH_DIR]")
        ->option_text("TITLE ACTION [CRASH_DIR]");
    cxr::cli::addVersionFlag(app, "cxrtriage");
    cxr::cli::addDbOption(app, opts.db);
    auto *session = cxr::cli::addNumberOption(app, "--session", opts.session, 0, 65535,
                                              "the row of the title in this session type (needed when the title "
                                              "is in several session types)");
    app.add_flag("--across-sessions", opts.acrossSessions,
                 "the title's row in every session type, and its row merged over them")
        ->excludes(session);
    auto *list = app.add_flag("--list", opts.list,
                              "list every triage record: its row, state, fixed-in version, bug, note and "
                              "history (time, Unix user, action), newest first");
    app.add_flag("--json", opts.json, "with --list, one JSON object per record per line (JSON Lines)")->needs(list);
    app.add_option("--in", opts.in, "with resolve: the version M.N the fix is in")->option_text("M.N");
    app.add_option("--until", opts.until, "with ignore: ignore the row until a crash of version M.N or later")
        ->option_text("M.N");
    app.add_option("--bug", opts.bug, "the row's bug, a URL (an empty one removes it)")->option_text("URL");
    app.add_option("--note", opts.note, "a note on the row (an empty one removes it)")->option_text("TEXT");
    if (const std::optional<int> status = cxr::cli::parse(app, argc, argv)) return *status;

    std::string crashDir;
    cxr::triage::ActionWords words;
    cxr::triage::RowRequest request;
    if (opts.list) {
        if (opts.words.size() > 1) return usage("--list takes no TITLE or ACTION");
        if (opts.in || opts.until || opts.bug || opts.note || session->count() > 0 || opts.acrossSessions)
            return usage("--list takes no action options");
        if (!opts.words.empty()) crashDir = opts.words[0];
    } else {
        if (opts.words.size() < 2) return usage("TITLE and ACTION are required (or --list)");
        if (opts.words.size() > 3) return usage("too many arguments: TITLE ACTION [CRASH_DIR]");
        request.title = opts.words[0];
        if (request.title.empty()) return usage("TITLE must not be empty");
        words = {opts.words[1], opts.in, opts.until, opts.bug, opts.note};
        if (opts.words.size() == 3) crashDir = opts.words[2];
        if (opts.session >= 0) request.session = static_cast<uint16_t>(opts.session);
        request.acrossSessions = opts.acrossSessions;
    }
    if (crashDir.empty() && opts.db.empty()) return usage("CRASH_DIR or --db is required");

    std::optional<cxr::triage::TriageChange> change;
    if (!opts.list) {
        try {
            change = cxr::triage::changeOf(words);
        } catch (const cxr::triage::ActionError &e) {
            return usage(e.what());
        }
    }

    const std::string dbPath = opts.db.empty() ? cxr::tree::defaultIndexPath(crashDir) : opts.db;
    const cxr::cli::Reading reading("the index " + cxr::db::shownDatabase(dbPath));
    try {
        auto db = cxr::db::openDatabase(dbPath, opts.list ? cxr::db::OpenMode::ReadOnly : cxr::db::OpenMode::Existing);
        cxr::index::openSchema(*db, false);
        if (opts.list) {
            const auto records = cxr::triage::listRecords(*db);
            if (opts.json)
                cxr::tool::printJson(records, stdout);
            else
                cxr::tool::printText(records, stdout);
        } else {
            const cxr::triage::RowKey key = cxr::triage::lookupRow(*db, request);
            cxr::triage::applyChange(*db, key, *change, static_cast<int64_t>(std::time(nullptr)),
                                     cxr::triage::effectiveUser());
            std::printf("%s: %s\n",
                        key.session ? ("session type " + std::to_string(*key.session)).c_str() : "every session type",
                        cxr::text::visibleText(key.title + ": " + change->action, cxr::text::Breaks::Escape).c_str());
        }
    } catch (const cxr::triage::LookupError &e) {
        std::fprintf(stderr, "cxrtriage: %s\n", cxr::text::visibleText(e.what(), cxr::text::Breaks::Escape).c_str());
        return kExitUsage;
    } catch (const cxr::db::DbError &e) {
        std::fprintf(stderr, "cxrtriage: %s\n", e.what());
        return kExitUsage;
    }
    if (!cxr::cli::flushStandardOutput("cxrtriage")) return kExitUsage;
    return cxr::cli::kExitOk;
}

int main(int argc, char **argv) {
    return cxr::cli::guardMemory("cxrtriage", [&] { return runMain(argc, argv); });
}
