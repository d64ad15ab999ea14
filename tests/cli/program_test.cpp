// The programs' command-line setup: the statuses the parse gives for
// --help, --version, usage errors and a good command line, the version
// line and the --db option.
#include "cli/program.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Parsed {
    std::optional<int> status;
    std::string out, err, db;
};

// Parses args (after the program name) with the setup of a program that
// takes one required FILE, --db and --version.
Parsed parse(std::vector<std::string> args) {
    CLI::App app{"test program", "prog"};
    Parsed p;
    std::string file;
    app.add_option("FILE", file, "a file")->required();
    cxr::cli::addDbOption(app, p.db);
    cxr::cli::addVersionFlag(app, "prog");
    args.insert(args.begin(), "prog");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.status = cxr::cli::parse(app, static_cast<int>(argv.size()), argv.data());
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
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

TEST(Program, VersionLineIsTheProgramAndTheVersion) {
    EXPECT_EQ(cxr::cli::versionLine("cxrdump"), "cxrdump " CXR_VERSION);
}

}  // namespace
