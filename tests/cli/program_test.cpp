// The programs' command-line setup: the statuses the parse gives for
// --help, --version, usage errors and a good command line, what a usage
// error says, the layout of the help, the version line and the --db
// option.
#include "cli/program.h"

#include "cli/help_format.h"
#include "cli/usage_error.h"

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Parsed {
    std::optional<int> status;
    std::string out, err, db;
};

// Parses args (after the program name) with app, into p's status and
// what the parse printed.
void runParse(CLI::App &app, std::vector<std::string> args, Parsed &p) {
    args.insert(args.begin(), "prog");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.status = cxr::cli::parse(app, static_cast<int>(argv.size()), argv.data());
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
}

// Parses args (after the program name) with the setup of a program that
// takes one required FILE, --db and --version.
Parsed parse(std::vector<std::string> args) {
    CLI::App app{"test program", "prog"};
    Parsed p;
    std::string file;
    app.add_option("FILE", file, "a file")->required();
    cxr::cli::addDbOption(app, p.db);
    cxr::cli::addVersionFlag(app, "prog");
    runParse(app, std::move(args), p);
    return p;
}

TEST(Program, ExitStatusesAreDistinct) {
    EXPECT_EQ(cxr::cli::kExitOk, 0);
    EXPECT_NE(cxr::cli::kExitUsage, cxr::cli::kExitOk);
    EXPECT_NE(cxr::cli::kExitDamaged, cxr::cli::kExitOk);
    EXPECT_NE(cxr::cli::kExitDamaged, cxr::cli::kExitUsage);
}

TEST(Program, ParseGivesTheStatusToExitWith) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> status;
        const char *out;  // a text the standard output holds
        const char *err;  // a text the standard error holds
    } cases[] = {
        {{"a.log"}, std::nullopt, "", ""},
        {{"a.log", "--db", "x.db"}, std::nullopt, "", ""},
        {{"--help"}, cxr::cli::kExitOk, "--db", ""},
        {{"--version"}, cxr::cli::kExitOk, "prog " CXR_VERSION "\n", ""},
        {{}, cxr::cli::kExitUsage, "", "FILE is required"},
        {{"a.log", "--no-such"}, cxr::cli::kExitUsage, "", "--no-such"},
        {{"a.log", "--db"}, cxr::cli::kExitUsage, "", "--db"},
    };
    for (const Case &c : cases) {
        const std::string what = c.args.empty() ? "(no arguments)" : c.args.back();
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.status, c.status) << what;
        EXPECT_NE(p.out.find(c.out), std::string::npos) << what << ": " << p.out;
        EXPECT_NE(p.err.find(c.err), std::string::npos) << what << ": " << p.err;
        if (!c.status) {
            EXPECT_EQ(p.out + p.err, "") << what;
        }
    }
}

TEST(Program, DbOptionStoresThePath) {
    EXPECT_EQ(parse({"a.log", "--db", "postgresql://h/db"}).db, "postgresql://h/db");
    EXPECT_EQ(parse({"a.log"}).db, "");
}

// Parses args with one number option --n from min to max, one --path
// option that must not be empty, and one FILE argument.
Parsed parseChecked(std::vector<std::string> args, int64_t min, int64_t max, int64_t &n) {
    CLI::App app{"test program", "prog"};
    Parsed p;
    std::string file, path;
    app.add_option("FILE", file, "a file")->check(cxr::cli::nonEmpty());
    app.add_option("--path", path, "a path")->check(cxr::cli::nonEmpty());
    cxr::cli::addNumberOption(app, "--n", n, min, max, "a number");
    runParse(app, std::move(args), p);
    return p;
}

TEST(Program, NumbersOutOfRangeAndEmptyPathsAreUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        int64_t min, max;
        std::optional<int64_t> value;  // none: a usage error
        const char *err;               // its first line
    } cases[] = {
        {{"--n", "5"}, 0, 10, 5, ""},
        {{"--n", "0"}, 0, 10, 0, ""},
        {{"--n", "10"}, 0, 10, 10, ""},
        {{"--n", "+7"}, 0, 10, 7, ""},
        {{"--n", "007"}, 0, 10, 7, ""},
        {{"--n", "-3"}, -5, 5, -3, ""},
        {{"--n", "-9223372036854775808"}, INT64_MIN, INT64_MAX, INT64_MIN, ""},
        {{"--n", "9223372036854775807"}, INT64_MIN, INT64_MAX, INT64_MAX, ""},
        {{"--n", "11"}, 0, 10, std::nullopt, "--n: must be between 0 and 10"},
        {{"--n", "-1"}, 0, 10, std::nullopt, "--n: must be between 0 and 10"},
        {{"--n", "9223372036854775808"},
         INT64_MIN,
         INT64_MAX,
         std::nullopt,
         "--n: must be between -9223372036854775808 and 9223372036854775807"},
        {{"--n", "99999999999999999999999999999"}, 0, 10, std::nullopt, "--n: must be between 0 and 10"},
        {{"--n", "-99999999999999999999999999999"}, 0, 10, std::nullopt, "--n: must be between 0 and 10"},
        {{"--n", "1.0"}, 0, 10, std::nullopt, "--n: must be a whole number between 0 and 10"},
        {{"--n", " 1"}, 0, 10, std::nullopt, "--n: must be a whole number between 0 and 10"},
        {{"--n", "1 "}, 0, 10, std::nullopt, "--n: must be a whole number between 0 and 10"},
        {{"--n", "-"}, 0, 10, std::nullopt, "--n: must be a whole number between 0 and 10"},
        {{"--n", "+-1"}, 0, 10, std::nullopt, "--n: must be a whole number between 0 and 10"},
        {{"--n", ""}, 0, 10, std::nullopt, "--n: must be a whole number between 0 and 10"},
        {{"--n", "0x1"}, 0, 10, std::nullopt, "--n: must be a whole number between 0 and 10"},
        {{"--path", ""}, 0, 10, std::nullopt, "--path: must not be empty"},
        {{""}, 0, 10, std::nullopt, "FILE: must not be empty"},
    };
    for (const Case &c : cases) {
        const std::string what = c.args.back();
        int64_t n = -42;
        const Parsed p = parseChecked(c.args, c.min, c.max, n);
        EXPECT_EQ(p.out, "") << what;
        if (c.value) {
            EXPECT_EQ(p.status, std::nullopt) << what << ": " << p.err;
            EXPECT_EQ(n, *c.value) << what;
        } else {
            EXPECT_EQ(p.status, cxr::cli::kExitUsage) << what;
            EXPECT_EQ(p.err.rfind("prog: " + std::string(c.err) + "\n", 0), 0u) << what << ": " << p.err;
        }
    }
    // A narrower type takes the range it is given.
    CLI::App app{"test program", "prog"};
    int small = 0;
    cxr::cli::addNumberOption(app, "--small", small, 0, 65535, "a number");
    std::vector<std::string> args{"prog", "--small", "65535"};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    EXPECT_EQ(cxr::cli::parse(app, static_cast<int>(argv.size()), argv.data()), std::nullopt);
    EXPECT_EQ(small, 65535);
}

// Parses args with a program's setup: a required FILE, --catalog, --db,
// --limit, --json, -q,--quiet and --group title|signature.
Parsed parseTool(std::vector<std::string> args) {
    CLI::App app{"test program", "prog"};
    Parsed p;
    std::string file, catalog, group;
    int limit = 0;
    bool json = false, quiet = false;
    app.add_option("FILE", file, "a file")->required();
    app.add_option("--catalog", catalog, "a catalog");
    cxr::cli::addDbOption(app, p.db);
    cxr::cli::addNumberOption(app, "--limit", limit, 0, 100, "rows");
    app.add_flag("--json", json, "JSON");
    app.add_flag("-q,--quiet", quiet, "quiet");
    app.add_option("--group", group, "rows by")->check(CLI::IsMember({"title", "signature"}));
    runParse(app, std::move(args), p);
    return p;
}

TEST(Program, UsageErrorNamesTheProgramAndTheBadArgumentOnly) {
    const struct Case {
        std::vector<std::string> args;
        std::string line;  // the first line of standard error
    } cases[] = {
        // The good arguments around a mistyped option are not blamed, and
        // the nearest option is suggested.
        {{"crashes", "--catlog", "x"}, "prog: unknown option --catlog; did you mean --catalog?"},
        {{"--catlog", "x", "crashes"}, "prog: unknown option --catlog; did you mean --catalog?"},
        {{"--catlog=x", "crashes"}, "prog: unknown option --catlog; did you mean --catalog?"},
        {{"crashes", "--jsn"}, "prog: unknown option --jsn; did you mean --json?"},
        {{"crashes", "-catalog", "x"}, "prog: unknown option -catalog; did you mean --catalog?"},
        {{"crashes", "--quite"}, "prog: unknown option --quite; did you mean --quiet?"},
        {{"crashes", "-Q"}, "prog: unknown option -Q; did you mean -q?"},
        // Nothing near enough: no guess.
        {{"crashes", "--wide"}, "prog: unknown option --wide"},
        {{"crashes", "--zzzzzzzz"}, "prog: unknown option --zzzzzzzz"},
        // Even where the parse failed first on what the slip left out.
        {{"--catlog"}, "prog: unknown option --catlog; did you mean --catalog?"},
        {{"crashes", "more"}, "prog: unexpected argument more"},
        {{"crashes", "--db"}, "prog: --db needs a value"},
        {{"crashes", "--limit"}, "prog: --limit needs a value"},
        {{"crashes", "--group", "day"}, "prog: --group: day not in {title,signature}"},
        {{}, "prog: FILE is required"},
    };
    for (const Case &c : cases) {
        std::string what;
        for (const std::string &a : c.args) what += " '" + a + "'";
        const Parsed p = parseTool(c.args);
        EXPECT_EQ(p.status, cxr::cli::kExitUsage) << what;
        EXPECT_EQ(p.out, "") << what;
        EXPECT_EQ(p.err, c.line + "\nRun with --help for more information.\n") << what;
    }
}

TEST(Program, NearestOptionIsTheClosestByEditDistance) {
    EXPECT_EQ(cxr::cli::editDistance("", ""), 0u);
    EXPECT_EQ(cxr::cli::editDistance("catlog", "catalog"), 1u);
    EXPECT_EQ(cxr::cli::editDistance("kitten", "sitting"), 3u);
    EXPECT_EQ(cxr::cli::editDistance("abc", ""), 3u);
    EXPECT_EQ(cxr::cli::editDistance("quite", "quiet"), 1u);  // a swap

    CLI::App app{"test program", "prog"};
    std::string since, source, spike;
    app.add_option("--since", since, "");
    app.add_option("--source", source, "");
    app.add_option("--spike-min", spike, "");
    EXPECT_EQ(cxr::cli::nearestOption(app, "--sinse"), "--since");
    EXPECT_EQ(cxr::cli::nearestOption(app, "--sourse"), "--source");
    EXPECT_EQ(cxr::cli::nearestOption(app, "--spike-max"), "--spike-min");
    EXPECT_EQ(cxr::cli::nearestOption(app, "--help"), "");  // the name itself is no guess
    EXPECT_EQ(cxr::cli::nearestOption(app, "--hepl"), "--help");
    EXPECT_EQ(cxr::cli::nearestOption(app, "--hzzp"), "");    // two edits in four letters
    EXPECT_EQ(cxr::cli::nearestOption(app, "--spikes"), "");  // three in six
    EXPECT_EQ(cxr::cli::nearestOption(app, "--"), "");
}

// The lines of text.
std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Program, HelpFitsItsWidthAndShowsNoParserTypes) {
    CLI::App app{
        "A program whose description runs on well past the end of any line, in more words than eighty "
        "columns hold, and a second sentence for good measure.\nExit status: 0, or 1.",
        "prog"};
    std::vector<std::string> logs;
    std::string db, names;
    int64_t limit = 0;
    double share = 0;
    bool json = false;
    app.add_option("LOG", logs, "crash log files; - reads standard input")->required();
    cxr::cli::addDbOption(app, db);
    cxr::cli::addNumberOption(app, "--limit", limit, 0, INT64_MAX, "print at most N rows");
    app.add_option("--gate-share", share, "a share")->check(CLI::Range(0.0, 1.0));
    app.add_option("--names", names, "a names file")->check(CLI::ExistingFile);
    app.add_flag("--json", json, "one JSON object per line")->needs("--limit");
    cxr::cli::addVersionFlag(app, "prog");
    for (std::size_t width : {40u, 80u, 132u}) {
        SCOPED_TRACE(width);
        app.formatter(std::make_shared<cxr::cli::HelpFormatter>(width));
        const std::string help = app.help();
        for (const std::string &line : linesOf(help)) EXPECT_LE(line.size(), width) << line;
        for (const char *noise : {"TEXT", "INT", "FLOAT", "9223372036854775807", ":FILE", "Needs", "REQUIRED"})
            EXPECT_EQ(help.find(noise), std::string::npos) << noise << " in\n" << help;
        for (const char *shown : {"Usage: prog [OPTIONS] LOG...", "\n  --limit N", "\n  --gate-share X", "\n  --db DB",
                                  "\n  --names NAMES", "\n  --json", "\n  -h, --help"})
            EXPECT_NE(help.find(shown), std::string::npos) << shown << " not in\n" << help;
        // Every word of the description is there, in order.
        std::string flat;
        for (char c : help)
            if (!(std::isspace(static_cast<unsigned char>(c)) && (flat.empty() || flat.back() == ' ')))
                flat += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
        EXPECT_NE(flat.find(app.get_description().substr(0, app.get_description().find('\n'))), std::string::npos)
            << flat;
    }
    // A positional shown by the name its program gives it.
    CLI::App triage{"", "prog"};
    std::vector<std::string> words;
    triage.add_option("ARGS", words, "the words")->option_text("TITLE ACTION [DIR]");
    triage.formatter(std::make_shared<cxr::cli::HelpFormatter>(80));
    const std::string help = triage.help();
    EXPECT_NE(help.find("Usage: prog [OPTIONS] TITLE ACTION [DIR]\n"), std::string::npos) << help;
    EXPECT_NE(help.find("\n  TITLE ACTION [DIR]  "), std::string::npos) << help;
    EXPECT_EQ(help.find("ARGS"), std::string::npos) << help;
}

TEST(Program, HelpWidthFollowsTheTerminal) {
    const struct Case {
        bool terminal;
        const char *columns;
        int reported;
        std::size_t width;
    } cases[] = {
        {false, nullptr, 0, 80}, {false, "200", 120, 80},    {true, nullptr, 0, 80}, {true, nullptr, 120, 120},
        {true, "100", 120, 100}, {true, "", 120, 120},       {true, "wide", 60, 60}, {true, "10", 0, 40},
        {true, nullptr, 20, 40}, {true, "99999999", 90, 90},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.columns == nullptr ? "(no COLUMNS)" : c.columns);
        EXPECT_EQ(cxr::cli::chooseHelpWidth(c.terminal, c.columns, c.reported), c.width);
    }
}

TEST(Program, VersionLineIsTheProgramAndTheVersion) {
    EXPECT_EQ(cxr::cli::versionLine("cxrdump"), "cxrdump " CXR_VERSION);
}

}  // namespace
