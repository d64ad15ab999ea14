// The programs' command-line setup: the statuses the parse gives for
// --help, --version, usage errors and a good command line, the version
// line and the --db option.
#include "cli/program.h"

#include <cstdint>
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
            EXPECT_EQ(p.err.rfind(std::string(c.err) + "\n", 0), 0u) << what << ": " << p.err;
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

TEST(Program, VersionLineIsTheProgramAndTheVersion) {
    EXPECT_EQ(cxr::cli::versionLine("cxrdump"), "cxrdump " CXR_VERSION);
}

}  // namespace
