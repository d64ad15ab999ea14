#include "query/request_parse.h"

#include <memory>
#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/help_format.h"
#include "cli/program.h"
#include "cli/time_option.h"
#include "cli/usage_error.h"
#include "text/time_parse.h"
#include "triage/release_gate.h"

namespace cxr::query {
namespace {

const char *const kProgram = "cxrtop";
const char *const kMoreHelp = "Run with --help for more information.\n";

// The options as the command line gives them, before they are checked
// against each other.
struct Given {
    std::string crashDir, db, source, version, group, html, catalog, names, gate;
    std::string states = "open,resolved,regressed";
    std::string since, until, now;
    int session = -1;
    int64_t limit = 20;
    bool json = false, csv = false, withStuck = false, missingSymbols = false, acrossSessions = false,
         correlations = false, compare = false, spiking = false;
    int64_t spikeMin = 10;
    double spikeFactor = 3;
    double gateShare = triage::kDefaultGateShare;
};

// The options CLI11 checks itself: each option's value, and the pairs that
// exclude or need each other.
struct Flags {
    CLI::Option *version = nullptr, *state = nullptr, *gate = nullptr;
};

Flags addOptions(CLI::App &app, Given &g) {
    Flags f;
    // CRASH_DIR is checked after the parse, so that --version alone prints
    // the program's version.
    app.add_option("CRASH_DIR", g.crashDir,
                   "the crash directory indexed by cxrindex (required unless --db names the index)")
        ->check(cli::nonEmpty());
    cli::addDbOption(app, g.db);
    app.add_option("--source", g.source,
                   "only the crash tree indexed under this name (cxrindex --source); all of them by default")
        ->check(cli::nonEmpty());
    cli::addNumberOption(app, "--session", g.session, 0, 65535, "only this session type");
    f.version = app.add_option("--version", g.version,
                               "only this version, M.N (major.minor); without M.N, print the program's "
                               "version and exit")
                    ->expected(0, 1);
    cli::addNumberOption(app, "--limit", g.limit, 0, 1000000000,
                         "print at most N rows (default 20); 0 prints every bucket");
    auto *json = app.add_flag("--json", g.json, "one JSON object per row per line (JSON Lines)");
    auto *csv = app.add_flag("--csv", g.csv, "CSV (RFC 4180) with a header row, the scalar members only");
    json->excludes(csv);
    auto *stuck =
        app.add_flag("--with-stuck", g.withStuck,
                     "with --json, a last line {\"stuck\": [...]} listing the files whose indexing stopped short of "
                     "their end (source, path, offset, reason)")
            ->needs(json);
    auto *html = app.add_option("--html", g.html,
                                "write the rows as a static web site into DIR (made if missing): index.html and "
                                "one page per row; the pages it made before are replaced or removed, nothing "
                                "else in DIR is touched")
                     ->option_text("DIR")
                     ->check(cli::nonEmpty());
    html->excludes(json)->excludes(csv);
    auto *missing = app.add_flag("--missing-symbols", g.missingSymbols,
                                 "instead of the top crashers, the modules (name and checksum) in the stacks of the "
                                 "selection that the map catalog has no map for, most crashes first, every one "
                                 "(--limit plays no part), each with its crashes, frames, title rows left "
                                 "unsymbolized and versions; the text ends with the catalog line to add for each");
    missing->excludes(html)->excludes(stuck);
    app.add_option("--catalog", g.catalog,
                   "with --html, symbolize the rows' sample reports through this map catalog; with "
                   "--missing-symbols, check the stacks against it (default: the "
                   "catalog cxrindex made the titles with, when it can be read and the index is a local SQLite "
                   "file); the maps are only read, no .alg cache file is written")
        ->option_text("CATALOG")
        ->check(cli::nonEmpty());
    app.add_option("--group", g.group,
                   "title: one row per title, merging its buckets across versions and signatures (the default "
                   "once cxrindex has made titles); signature: one row per bucket")
        ->check(CLI::IsMember({"title", "signature"}))
        ->excludes(missing);
    app.add_flag("--across-sessions", g.acrossSessions,
                 "rows by title merged over session types: one row per title, whatever session types it "
                 "crashed in (in JSON, session_types and session_names, arrays, instead of session_type and "
                 "session_name)")
        ->excludes(missing);
    auto *correlations = app.add_flag(
        "--correlations", g.correlations,
        "under each row, the 10 attributes of crashes (a loaded module by name and checksum, a display "
        "adapter, an operating system, a platform, a language) present in at least 5 of the row's crashes whose "
        "share among them differs most from their share among all crashes of the selection; in JSON the member "
        "\"correlations\", in CSV the column correlations, on the site a table on the row's page; in a window "
        "they are of every day (the index keeps attributes by file, not by day)");
    correlations->excludes(missing);
    app.add_option("--names", g.names,
                   "name the ids of session types, platforms and languages from this names file (default: "
                   "CRASH_DIR/cxr-names when there is one, else the installed default, which names none)")
        ->option_text("FILE")
        ->check(cli::nonEmpty());
    f.state = app.add_option("--state", g.states,
                             "with rows by title, only the rows in these triage states (cxrtriage), a "
                             "comma-separated list of open, resolved, ignored and regressed, or all; default "
                             "all but ignored")
                  ->option_text("STATES");
    f.gate = app.add_option("--gate", g.gate,
                            "the release gate of version M.N: print the rows that fail it (regressed at or "
                            "before M.N, or new in M.N with at least the --gate-share of its crashes) and a "
                            "verdict line (with --csv, on standard error); in a window, by the rows' crashes of "
                            "its days; exit status 3 when it fails")
                 ->option_text("M.N");
    f.gate->excludes(f.version)->excludes(html)->excludes(missing)->excludes(f.state)->excludes(stuck)->excludes(
        correlations);
    app.add_option("--gate-share", g.gateShare,
                   "with --gate, the share of the version's crashes, 0 to 1, at which a row new in it fails the "
                   "gate (default 0.01)")
        ->option_text("F")
        ->check(CLI::Range(0.0, 1.0))
        ->needs(f.gate);
    app.add_option("--since", g.since,
                   "only the crashes first seen on the days that begin at or after TIME: YYYY-MM-DD, "
                   "YYYY-MM-DDTHH:MM:SSZ (UTC), or Nd / Nh before now; counts, shares, ranks, versions and "
                   "totals are the window's, what the index keeps of every day only is named all-time")
        ->option_text("TIME");
    app.add_option("--until", g.until, "with --since or --spiking, only the days that begin before TIME (default: now)")
        ->option_text("TIME");
    app.add_option("--now", g.now,
                   "the time taken as now by --since, --until and Nd / Nh, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ "
                   "(default: the clock's)")
        ->option_text("TIME");
    app.add_flag("--compare", g.compare,
                 "with --since, each row's crashes and rank in the previous window of the same length, and the "
                 "places it climbed since");
    app.add_flag("--spiking", g.spiking,
                 "only the rows whose crashes L on the window's last day reach max(M, F x B), B being their mean "
                 "per day over the 7 days before it (days without crashes count as 0); without --since the window "
                 "is the last day before --until");
    cli::addNumberOption(app, "--spike-min", g.spikeMin, 1, 1000000000,
                         "M of --spiking: the fewest crashes on the last day that spike (default 10)");
    app.add_option("--spike-factor", g.spikeFactor, "F of --spiking: how many times the baseline (default 3)")
        ->check(CLI::Range(0.0, 1000000.0));
    return f;
}

const char *const kDescription =
    "Prints the top crashers of the crash index ranked by their crash count, after a line with the "
    "selection's totals: one row per crash title (merging its buckets across versions and signatures), "
    "or per bucket (session type, version and stack signature) with --group signature; under the table, "
    "the files whose indexing stopped short of their end (shown, not an error).\n"
    "Exit status: 0; 1 for a usage error, when there is no index (run cxrindex first), when the selection "
    "holds no crash, or when the output cannot be written; 3 when the release gate (--gate) fails.";

// A refusal: one line (or more), the status of a usage error.
ParsedRequest refused(std::string message) {
    ParsedRequest p;
    p.status = cli::kExitUsage;
    p.err = std::move(message);
    return p;
}

ParsedRequest refusedWithHelp(const std::string &why) {
    return refused(std::string(kProgram) + ": " + why + "\n" + kMoreHelp);
}

// The window the options choose into window, or the refusal.
std::optional<ParsedRequest> chooseWindow(const Given &g, int64_t clock, std::optional<index::TimeWindow> &window) {
    const bool any = !g.since.empty() || !g.until.empty() || g.spiking;
    if (!any) {
        if (g.compare) return refusedWithHelp("--compare needs --since");
        if (!g.now.empty()) return refusedWithHelp("--now needs --since, --until or --spiking");
        return std::nullopt;
    }
    if (g.compare && g.since.empty()) return refusedWithHelp("--compare needs --since");
    if (!g.until.empty() && g.since.empty() && !g.spiking) return refusedWithHelp("--until needs --since or --spiking");
    std::string message;
    int64_t now = clock;
    if (!g.now.empty()) {
        const auto t = cli::timeOption(kProgram, "--now", g.now, std::nullopt, message);
        if (!t) return refused(message);
        now = *t;
    }
    std::optional<int64_t> until = now, since;
    if (!g.until.empty() && !(until = cli::timeOption(kProgram, "--until", g.until, now, message)))
        return refused(message);
    if (g.since.empty())
        since = *until - text::kSecondsPerDay;
    else if (!(since = cli::timeOption(kProgram, "--since", g.since, now, message)))
        return refused(message);
    const index::WindowChoice choice = index::windowOf(*since, *until);
    if (!choice.window)
        return refused(std::string(kProgram) + ": --since " + (g.since.empty() ? "(a day)" : g.since) + " --until " +
                       (g.until.empty() ? "(now)" : g.until) + ": " + choice.whyNot + "\n");
    window = choice.window;
    window->compare = g.compare;
    window->spiking = g.spiking;
    window->spike = {g.spikeMin, g.spikeFactor};
    return std::nullopt;
}

// The states --state names: a comma-separated list of state names, or
// "all".
std::optional<std::set<triage::State>> statesOf(const std::string &text) {
    using triage::State;
    if (text == "all") return std::set<State>{State::Open, State::Resolved, State::Ignored, State::Regressed};
    return triage::parseStates(text);
}

// The request of options CLI11 has read; the refusals of the options that
// do not go together or of a value that is not one.
ParsedRequest requestOf(const Given &g, const Flags &f, int64_t clock) {
    Request r;
    r.crashDir = g.crashDir;
    r.db = g.db.empty() ? tree::defaultIndexPath(g.crashDir) : g.db;
    r.limit = g.limit;
    r.names = g.names;
    r.catalog = g.catalog;
    Selection &sel = r.selection;
    if (!g.source.empty()) sel.source = g.source;
    if (g.session >= 0) sel.session = static_cast<uint16_t>(g.session);
    if (!g.version.empty()) {
        sel.version = tree::parseVersion(g.version);
        if (!sel.version)
            return refused(std::string(kProgram) + ": --version wants major.minor, such as 1.2, not \"" + g.version +
                           "\"\n");
    }
    const auto states = statesOf(g.states);
    if (!states)
        return refused(std::string(kProgram) +
                       ": --state wants open, resolved, ignored, regressed (comma-separated) or all, not \"" +
                       g.states + "\"\n");
    sel.states = *states;
    sel.statesGiven = f.state->count() > 0;
    if (sel.statesGiven && g.group == "signature")
        return refused(std::string(kProgram) + ": --state needs rows by title, not --group signature\n");

    if (g.acrossSessions)
        r.grouping = query::Grouping::TitleAcrossSessions;
    else if (g.group == "title")
        r.grouping = query::Grouping::Title;
    else if (g.group == "signature")
        r.grouping = query::Grouping::Bucket;
    r.asked.correlations = g.correlations;
    r.asked.stuck = g.withStuck;
    r.asked.gateShare = g.gateShare;
    if (g.missingSymbols) r.asked.question = Question::MissingSymbols;
    if (f.gate->count() > 0) {
        const auto gate = tree::parseVersion(g.gate);
        if (!gate)
            return refused(std::string(kProgram) + ": --gate wants major.minor, such as 1.2, not \"" + g.gate + "\"\n");
        if (g.group == "signature")
            return refused(std::string(kProgram) + ": --gate checks rows by title, not --group signature\n");
        r.asked.question = Question::Gate;
        r.asked.gate = *gate;
    }
    if (g.acrossSessions && g.group == "signature")
        return refused(std::string(kProgram) + ": --across-sessions merges rows by title, not by signature\n");

    if (g.json) r.output = Output::JsonLines;
    if (g.csv) r.output = Output::Csv;
    if (!g.html.empty()) {
        r.output = Output::Site;
        r.siteDir = g.html;
    }
    if (!g.catalog.empty() && g.html.empty() && !g.missingSymbols)
        return refusedWithHelp("--catalog needs --html or --missing-symbols");

    if (auto refusal = chooseWindow(g, clock, sel.window)) return *refusal;
    ParsedRequest p;
    p.request = std::move(r);
    return p;
}

}  // namespace

ParsedRequest parseRequest(int argc, const char *const *argv, int64_t now) {
    CLI::App app{kDescription, kProgram};
    Given g;
    const Flags f = addOptions(app, g);
    app.formatter(std::make_shared<cli::HelpFormatter>(cli::helpWidth()));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        ParsedRequest p;
        if (e.get_exit_code() == 0) {
            // --help: what was asked for.
            std::ostringstream out, err;
            p.status = app.exit(e, out, err) == 0 ? cli::kExitOk : cli::kExitUsage;
            p.out = out.str();
            p.err = err.str();
        } else {
            p.status = cli::kExitUsage;
            p.err = std::string(kProgram) + ": " + cli::usageMessage(app, e) + "\n" + kMoreHelp;
        }
        return p;
    }
    if (f.version->count() > 0 && g.version.empty()) {
        ParsedRequest p;
        p.out = cli::versionLine(kProgram) + "\n";
        return p;
    }
    if (g.crashDir.empty() && g.db.empty()) return refused(std::string("CRASH_DIR or --db is required\n") + kMoreHelp);
    return requestOf(g, f, now);
}

}  // namespace cxr::query
