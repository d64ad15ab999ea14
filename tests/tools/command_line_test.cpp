// The programs' command lines end to end: an empty path or name and a
// number out of range are usage errors that say so (and change nothing),
// and the database a --db value names is chosen by its scheme in any case,
// with no password in any message, however it is spelt; cxrtop says how
// to make an index only where there is none.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/index_tree.h"

namespace fs = std::filesystem;
using namespace cxr::test;

namespace {

class CommandLine : public ::testing::Test {
protected:
    cxr::test::TempDir dir;
    std::string crash = dir.file("crash");
    std::string log = std::string(CXR_SOURCE_DIR) + "/examples/crash.log";

    void SetUp() override { ASSERT_TRUE(cxr::examples::appendToTree(crash, manyBuilds(2))); }
};

TEST_F(CommandLine, EmptyPathsAndNumbersOutOfRangeAreUsageErrors) {
    const std::string top = CXRTOP_BIN, index = CXRINDEX_BIN, dump = CXRDUMP_BIN, collect = CXRCOLLECT_BIN;
    const std::string html = dir.file("site");
    const struct Case {
        std::vector<std::string> argv;
        std::string err;  // the line standard error begins with
    } cases[] = {
        {{top, "--html", "", crash}, "--html: must not be empty"},
        {{top, "--db", ""}, "--db: must not be empty"},
        {{top, "--db", "", crash}, "--db: must not be empty"},
        {{top, ""}, "CRASH_DIR: must not be empty"},
        {{top, "--source", "", crash}, "--source: must not be empty"},
        {{top, "--html", html, "--catalog", "", crash}, "--catalog: must not be empty"},
        {{top, "--limit", "99999999999999999999", crash}, "--limit: must be between 0 and 1000000000"},
        {{top, "--limit", "-1", crash}, "--limit: must be between 0 and 1000000000"},
        {{top, "--limit", "1000000001", crash}, "--limit: must be between 0 and 1000000000"},
        {{top, "--limit", "-99999999999999999999", crash}, "--limit: must be between 0 and 1000000000"},
        {{top, "--limit", "1e3", crash}, "--limit: must be a whole number between 0 and 1000000000"},
        {{top, "--limit", "", crash}, "--limit: must be a whole number between 0 and 1000000000"},
        {{top, "--limit", "0x10", crash}, "--limit: must be a whole number between 0 and 1000000000"},
        {{top, "--session", "65536", crash}, "--session: must be between 0 and 65535"},
        {{top, "--session", "-1", crash}, "--session: must be between 0 and 65535"},
        {{index, ""}, "CRASH_DIR: must not be empty"},
        {{index, "--db", "", crash}, "--db: must not be empty"},
        {{index, "--source", "", crash}, "--source: must not be empty"},
        {{index, "--drop-source", "", crash}, "--drop-source: must not be empty"},
        {{index, "--catalog", "", crash}, "--catalog: must not be empty"},
        {{index, "--rules", "", crash}, "--rules: must not be empty"},
        {{index, "--wait", "-1", crash}, "--wait: must be between 0 and 86400"},
        {{index, "--wait", "18446744073709551616", crash}, "--wait: must be between 0 and 86400"},
        {{index, "--wait", "2.5", crash}, "--wait: must be a whole number between 0 and 86400"},
        // The collector passes its wait on to cxrindex: the same range.
        {{collect, "--wait", "86401"}, "--wait: must be between 0 and 86400"},
        {{dump, ""}, "LOG: must not be empty"},
        {{dump, "--catalog", "", log}, "--catalog: must not be empty"},
        {{dump, "--title", "--rules", "", log}, "--rules: must not be empty"},
    };
    for (const Case &c : cases) {
        std::string what;
        for (size_t i = 1; i < c.argv.size(); ++i) what += " '" + c.argv[i] + "'";
        const Outcome o = runProgram(c.argv);
        EXPECT_EQ(o.status, 1) << what << ": " << o.err;
        EXPECT_EQ(o.out, "") << what;
        EXPECT_EQ(o.err.rfind(c.err + "\n", 0), 0u) << what << ": " << o.err;
        // No number longer than the range's own.
        EXPECT_FALSE(std::regex_search(o.err, std::regex("[0-9]{21}"))) << what << ": " << o.err;
        // Nothing was indexed or written.
        EXPECT_FALSE(fs::exists(crash + "/cxrindex.db")) << what;
        EXPECT_FALSE(fs::exists(html)) << what;
    }
    // The bounds themselves are taken.
    EXPECT_EQ(runProgram({index, "--wait", "86400", crash}).status, 0);
    for (const char *limit : {"0", "1000000000", "+3"}) {
        const Outcome o = runProgram({top, "--limit", limit, crash});
        EXPECT_EQ(o.status, 0) << limit << ": " << o.err;
    }
    // No such crash, but a good number.
    const Outcome last = runProgram({top, "--session", "65535", crash});
    EXPECT_EQ(last.err.rfind("cxrtop: no crash in the index matches", 0), 0u) << last.err;
}

TEST_F(CommandLine, NoMessagePrintsAPasswordHoweverTheDbValueIsSpelt) {
    // 127.0.0.1 port 1: nothing listens there, and nothing leaves the host.
    const std::string secret = "Wh1sper";
    const std::vector<std::string> places = {
        "POSTGRESQL://u:" + secret + "@127.0.0.1:1/db",
        "PostgreSQL://u:" + secret + "@127.0.0.1:1/db",
        "Postgres://127.0.0.1:1/db?sslmode=disable&password=" + secret,
        "postgres://u:%57h1sper@127.0.0.1:1/db",
        "postgresql://u:" + secret + "@127.0.0.1:1/db",
        "postgresql:/u:" + secret + "@127.0.0.1:1/db",
        "postgres:u:" + secret + "@127.0.0.1:1/db",
        "mysql://u:" + secret + "@127.0.0.1:1/db",
        "host=127.0.0.1 port=1 password=" + secret,
        "host=127.0.0.1 PASSWORD = '" + secret + " x'",
    };
    for (const std::string &place : places) {
        for (const std::vector<std::string> &argv : {std::vector<std::string>{CXRTOP_BIN, "--db", place},
                                                     {CXRINDEX_BIN, "--db", place, crash},
                                                     {CXRINDEX_BIN, "--sources", "--db", place},
                                                     {CXRINDEX_BIN, "--drop-source", "s", "--db", place}}) {
            const Outcome o = runProgram(argv);
            EXPECT_EQ(o.status, 1) << place << ": " << o.err;
            EXPECT_NE(o.err, "") << place;
            for (const std::string &shown : {o.out, o.err}) {
                EXPECT_EQ(shown.find(secret), std::string::npos) << argv[1] << " " << place << ": " << shown;
                EXPECT_EQ(shown.find("%57h1sper"), std::string::npos) << place << ": " << shown;
            }
        }
    }
}

TEST_F(CommandLine, TheSchemeOfAServerIsReadInAnyCase) {
    for (const std::string place : {"POSTGRESQL://u@127.0.0.1:1/db", "Postgres://u@127.0.0.1:1/db"}) {
        const Outcome o = runProgram({CXRTOP_BIN, "--db", place});
        EXPECT_EQ(o.status, 1) << o.err;
        // The server was asked (and is not there), not a file.
        EXPECT_NE(o.err.find("127.0.0.1"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("port 1 failed"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("cannot open"), std::string::npos) << o.err;
    }
}

// cxrtop says how to make the index when there is none where --db (or the
// crash directory) points, and only then: not for a file or folder that is
// there but is no index, nor for a server.
TEST_F(CommandLine, OnlyAnIndexThatIsNotThereGetsTheHintToMakeIt) {
    std::ofstream(dir.file("junk")) << std::string(4096, 'x');
    const std::string top = CXRTOP_BIN;
    const struct Case {
        std::vector<std::string> argv;
        std::string hint;  // the last line of standard error; empty: no hint
    } cases[] = {
        {{top, crash}, "cxrtop: no crash index at " + crash + "/cxrindex.db; run cxrindex " + crash + " first\n"},
        {{top, "--db", dir.file("missing/index.db")},
         "cxrtop: no crash index at " + dir.file("missing/index.db") + "; run cxrindex CRASH_DIR first\n"},
        {{top, "--db", dir.file("junk")}, ""},
        {{top, "--db", dir.path()}, ""},
        {{top, "--db", "postgresql://u@127.0.0.1:1/db"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argv));
        const Outcome o = runProgram(c.argv);
        EXPECT_EQ(o.status, 1) << o.err;
        if (c.hint.empty()) {
            EXPECT_EQ(o.err.find("no crash index"), std::string::npos) << o.err;
            EXPECT_NE(o.err, "");
        } else {
            ASSERT_GE(o.err.size(), c.hint.size()) << o.err;
            EXPECT_EQ(o.err.substr(o.err.size() - c.hint.size()), c.hint) << o.err;
        }
    }
}

}  // namespace
