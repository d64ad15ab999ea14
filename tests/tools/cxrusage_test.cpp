// cxrusage end to end: CSV and JSON Lines imported into a crash directory's
// index (twice, counted once), a day replaced, a bad file refused with its
// file and line and nothing of it imported, the listing with its missing
// days; the usage and the crashes share one index.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/index_tree.h"

using namespace cxr::test;

namespace {

Outcome cxrusage(std::vector<std::string> args, ProgramOptions options = {}) {
    args.insert(args.begin(), CXRUSAGE_BIN);
    return runProgram(args, std::move(options));
}

void write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

const char *const kCsv =
    "date,session_type,version,sessions,users,minutes\n"
    "2026-12-01,3,2.4,1200,800,54000\n"
    "2026-12-02,3,2.4,1300,900,60000\n"
    "2026-12-04,3,2.4,1000,700,50000\n";

TEST(Cxrusage, ImportsTwiceCountedOnceAndListsTheMissingDay) {
    TempDir dir;
    const std::string crash = dir.file("crash"), file = dir.file("usage.csv");
    std::filesystem::create_directory(crash);
    write(file, kCsv);
    for (const char *replaced : {"0", "3"}) {
        const Outcome o = cxrusage({"import", file, crash});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "imported 3 rows on 3 days from " + file + " (" + replaced + " replaced)\n");
    }
    const Outcome json = cxrusage({"list", "--json", crash});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto rows = jsonLines(json.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["sessions"], 3500);
    EXPECT_EQ(rows[0]["user_days"], 2400);
    EXPECT_EQ(rows[0]["days"], 3);
    EXPECT_EQ(rows[0]["missing"], nlohmann::json::parse(R"([{"from":"2026-12-03","to":"2026-12-03"}])"));

    const Outcome text = cxrusage({"list", crash});
    EXPECT_NE(text.out.find("  missing: 2026-12-03\n"), std::string::npos) << text.out;
    const Outcome days = cxrusage({"list", "--days", "--since", "2026-12-02", "--until", "2026-12-06", crash});
    // The window's last day has no row either: both are missing.
    for (const char *day : {"2026-12-03", "2026-12-05"}) {
        const std::size_t at = days.out.find(day);
        ASSERT_NE(at, std::string::npos) << days.out;
        const std::string line = days.out.substr(at, days.out.find('\n', at) - at);
        EXPECT_TRUE(line.ends_with(" missing")) << line;
    }
    EXPECT_EQ(days.out.find("2026-12-01"), std::string::npos) << days.out;
}

TEST(Cxrusage, JsonLinesFromStandardInputReplaceADay) {
    TempDir dir;
    const std::string db = dir.file("i.db"), file = dir.file("usage.csv"), jsonl = dir.file("day.jsonl");
    write(file, kCsv);
    ASSERT_EQ(cxrusage({"import", "--db", db, file}).status, 0);
    write(jsonl, "{\"date\":\"2026-12-02\",\"session_type\":3,\"version\":\"2.4\",\"sessions\":1500,\"users\":950}\n");
    const Outcome o = cxrusage({"import", "--db", db, "-"}, ProgramOptions().readingFrom(jsonl));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "imported 1 row on 1 day from standard input (1 replaced)\n");
    const auto rows = jsonLines(cxrusage({"list", "--db", db, "--days", "--json"}).out);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1]["date"], "2026-12-02");
    EXPECT_EQ(rows[1]["sessions"], 1500);
    EXPECT_EQ(rows[1]["minutes"], nullptr);
    EXPECT_EQ(rows[2]["missing"]["from"], "2026-12-03");
}

TEST(Cxrusage, ABadFileImportsNothing) {
    TempDir dir;
    const std::string db = dir.file("i.db"), good = dir.file("good.csv"), bad = dir.file("bad.csv");
    write(good, kCsv);
    ASSERT_EQ(cxrusage({"import", "--db", db, good}).status, 0);
    const std::string before = cxrusage({"list", "--db", db, "--days"}).out;
    // Its first rows would replace two days of the index.
    write(bad, std::string("date,session_type,version,sessions\n2026-12-01,3,2.4,1\n2026-12-02,3,2.4,2\n") +
                   "2026-12-03,3,2.4,\x1b[2J\n");
    const Outcome o = cxrusage({"import", "--db", db, bad});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "cxrusage: " + bad + ":4: a control character (U+001B); nothing imported\n");
    EXPECT_EQ(cxrusage({"list", "--db", db, "--days"}).out, before);
}

TEST(Cxrusage, UsageAndCrashesShareTheIndex) {
    TempDir dir;
    const std::string crash = dir.file("crash"), file = dir.file("usage.csv");
    ASSERT_TRUE(cxr::examples::appendToTree(crash, cxr::examples::buildFrames(1, 3, 1, 9)));
    write(file, kCsv);
    // Usage first, then cxrindex over the index cxrusage made, and again.
    ASSERT_EQ(cxrusage({"import", file, crash}).status, 0);
    const Outcome index = cxrindex(crash, {"--quiet"});
    ASSERT_EQ(index.status, 0) << index.err;
    ASSERT_EQ(cxrusage({"import", file, crash}).status, 0);
    EXPECT_EQ(cxrtop(crash, {"--json"}).status, 0);
    EXPECT_EQ(jsonLines(cxrusage({"list", "--json", crash}).out).at(0)["sessions"], 3500);
}

TEST(Cxrusage, HelpFitsEightyColumns) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"import", "--help"}, {"list", "--help"}}) {
        const Outcome o = cxrusage(args);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.out.find("--db"), std::string::npos);
        std::size_t start = 0;
        for (std::size_t nl; (nl = o.out.find('\n', start)) != std::string::npos; start = nl + 1)
            EXPECT_LE(nl - start, 80u) << o.out.substr(start, nl - start);
    }
}

TEST(Cxrusage, UsageErrors) {
    TempDir dir;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"import", dir.file("u.csv")}, "cxrusage: CRASH_DIR or --db is required\n"},
        {{"list", "--db", dir.file("none.db")}, ""},
        {{"list", "--db", dir.file("i.db"), "--since", "2026-12-05", "--until", "2026-12-01"},
         "cxrusage: --since and --until leave no day\n"},
        {{"list", "--db", dir.file("i.db"), "--since", "yesterday"}, ""},
    };
    for (const auto &[args, message] : cases) {
        const Outcome o = cxrusage(args);
        EXPECT_EQ(o.status, 1) << args[0];
        if (!message.empty()) {
            EXPECT_EQ(o.err.substr(0, message.size()), message);
        }
        EXPECT_FALSE(o.err.empty());
    }
    EXPECT_EQ(cxrusage({}).status, 1);
}

}  // namespace
