// Crashes over time, end to end: cxrindex records each run's crashes by
// the day of its time (--seen-at), and keeps those days when a log is
// indexed again from its start; cxrtop ranks the crashes of a window of
// days (--since, --until, --now), compares it with the window before
// (--compare) and finds the rows that spike (--spiking).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/sqlite_database.h"
#include "support/index_tree.h"

namespace fs = std::filesystem;
using namespace cxr::test;
using nlohmann::json;

namespace {

// out with every occurrence of the crash directory as CRASH.
std::string withoutCrashDir(std::string out, const std::string &crashDir) {
    // The search goes on 5 characters further, the length of "CRASH", so text just put in is not
    // searched again and the loop ends whatever the directory is called.
    for (std::size_t at = out.find(crashDir); at != std::string::npos; at = out.find(crashDir, at + 5))
        out.replace(at, crashDir.size(), "CRASH");
    return out;
}

// Four crashes of session type 3, version 1.2, each a title of its own in
// the sample, by their signature.
const char *const kA = "4116-9FF9";
const char *const kB = "8F46-9A2B";
// cxrtop titles this one "(empty stack)", which the text row in the spike test relies on.
const char *const kC = "0000-0000";
const char *const kD = "C175-211E";

// Finds the sample by the path it would get in the tree and changes only the crash count of its
// own copy, so each call starts from the unchanged sample. An unknown signature fails the test
// without stopping it, and an empty frame is returned.
SampleFrame frameOf(const std::string &signature, uint32_t crashes) {
    for (SampleFrame f : cxr::examples::sampleFrames())
        if (cxr::examples::treePath(f.buf) == "3/1.2/bin/" + signature + ".bin") {
            f.ninst = crashes;
            return f;
        }
    ADD_FAILURE() << "no sample frame of " << signature;
    return {};
}

// Each test gets a temporary directory of its own, with the crash tree and its index (cxrindex.db)
// inside, so no days carry over from one test to another. A test builds its history with indexAt
// in order of time, then reads it back with rows or with cxrtop's plain output.
class CxrTopWindow : public ::testing::Test {
protected:
    TempDir dir;
    std::string crash = dir.file("crash");

    // A run at `time` after frames of these crashes per signature.
    void indexAt(const std::string &time, const std::map<std::string, std::vector<uint32_t>> &crashes) {
        // One frame per count, in the order given: {kA, {1, 2}} appends two frames to A's log that
        // add up to 3 crashes. The order matters to tests that later rebuild or cut that log.
        std::vector<SampleFrame> frames;
        for (const auto &[signature, counts] : crashes)
            for (const uint32_t n : counts) frames.push_back(frameOf(signature, n));
        ASSERT_TRUE(cxr::examples::appendToTree(crash, frames));
        // The tree still holds the frames of earlier calls, but only those appended since the last
        // run count towards this day.
        const Outcome o = cxrindex(crash, {"--quiet", "--seen-at", time});
        ASSERT_EQ(o.status, 0) << o.err;
    }

    // The JSON rows of a window by the row's first signature.
    std::map<std::string, json> rows(std::vector<std::string> args) {
        args.insert(args.end(), {"--json", "--limit", "0"});
        const Outcome o = cxrtop(crash, args);
        EXPECT_EQ(o.status, 0) << o.err;
        std::map<std::string, json> out;
        // Two rows with the same first signature would fall together here, so the size of the map
        // is the number of different first signatures.
        for (const json &j : jsonLines(o.out)) out[j["signatures"][0].get<std::string>()] = j;
        return out;
    }

    // Session type 3 and version 1.2 are fixed here as in frameOf, so both speak of the same file.
    std::string log(const std::string &signature) { return crash + "/3/1.2/bin/" + signature + ".bin"; }
};

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t countOf(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The value expected under "daily": one object per day, oldest first. Arrays compare in order and
// in length, so days without crashes must be listed with a count of 0.
json days(std::initializer_list<std::pair<const char *, int>> list) {
    json out = json::array();
    for (const auto &[date, n] : list) out.push_back({{"date", date}, {"count", n}});
    return out;
}

TEST_F(CxrTopWindow, DaysBeginAtMidnightUtcAndAWindowHoldsTheDaysThatBeginInIt) {
    indexAt("2026-12-14T23:59:59Z", {{kA, {2}}});
    indexAt("2026-12-15T00:00:00Z", {{kA, {3}}});
    // A day belongs to a window if its midnight is at or after the start and before the end. A
    // start of 2026-12-14T23:59:59Z therefore leaves out the 14th, though its crashes came at that
    // very second, and an end at that second keeps the whole 14th. 24 hours back from noon on the
    // 15th is noon on the 14th, which leaves only the 15th with its 3 crashes.
    struct Case {
        std::vector<std::string> args;
        int64_t count;
        json daily;
    } cases[] = {
        {{"--since", "2026-12-15", "--now", "2026-12-16T00:00:00Z"}, 3, days({{"2026-12-15", 3}})},
        {{"--since", "2026-12-14", "--until", "2026-12-15"}, 2, days({{"2026-12-14", 2}})},
        {{"--since", "2026-12-14T23:59:59Z", "--until", "2026-12-16"}, 3, days({{"2026-12-15", 3}})},
        {{"--since", "2026-12-14T00:00:00Z", "--until", "2026-12-14T23:59:59Z"}, 2, days({{"2026-12-14", 2}})},
        {{"--since", "2d", "--now", "2026-12-16T00:00:00Z"}, 5, days({{"2026-12-14", 2}, {"2026-12-15", 3}})},
        {{"--since", "24h", "--now", "2026-12-15T12:00:00Z"}, 3, days({{"2026-12-15", 3}})},
        {{"--since", "2026-12-13", "--until", "2026-12-17"},
         5,
         days({{"2026-12-13", 0}, {"2026-12-14", 2}, {"2026-12-15", 3}, {"2026-12-16", 0}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto r = rows(c.args);
        // Only A has crashes, so there is one row and it holds the whole share.
        ASSERT_EQ(r.size(), 1u);
        const json &row = r.at(kA);
        EXPECT_EQ(row["count"], c.count);
        EXPECT_EQ(row["share"], 1.0);
        EXPECT_EQ(row["daily"], c.daily);
    }
    // A window without a crash: the totals alone.
    const Outcome empty = cxrtop(crash, {"--since", "2026-12-01", "--until", "2026-12-14"});
    // An empty window is a valid answer, not an error.
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out.substr(0, empty.out.find('\n')), "0 crashes, 0 frames, 0 buckets, 0 damaged frames");
}

TEST_F(CxrTopWindow, CompareGivesEachRowItsRankInTheWindowBefore) {
    // Window before: 2026-12-10 to 12; window: 2026-12-13 to 15.
    indexAt("2026-12-10T08:00:00Z", {{kA, {5}}, {kC, {3}}});
    indexAt("2026-12-12T08:00:00Z", {{kB, {2}}});
    indexAt("2026-12-13T08:00:00Z", {{kA, {1}}, {kB, {4}}});
    indexAt("2026-12-15T08:00:00Z", {{kB, {2}}, {kD, {4}}});
    const std::vector<std::string> window{"--since", "2026-12-13", "--until", "2026-12-16", "--compare"};
    const auto r = rows(window);
    ASSERT_EQ(r.size(), 3u);  // C vanished
    struct Expect {
        const char *signature;
        int64_t rank, count, previous;
        json previousRank, change;
        bool isNew;
    } expect[] = {
        {kB, 1, 6, 2, 3, 2, false},             // climbed
        {kD, 2, 4, 0, nullptr, nullptr, true},  // appeared
        {kA, 3, 1, 5, 1, -2, false},            // fell
    };
    for (const Expect &e : expect) {
        SCOPED_TRACE(e.signature);
        const json &row = r.at(e.signature);
        EXPECT_EQ(row["rank"], e.rank);
        EXPECT_EQ(row["count"], e.count);
        EXPECT_DOUBLE_EQ(row["share"].get<double>(), static_cast<double>(e.count) / 11);
        EXPECT_EQ(row["previous_count"], e.previous);
        EXPECT_EQ(row["previous_rank"], e.previousRank);
        EXPECT_EQ(row["rank_change"], e.change);
        EXPECT_EQ(row["new_in_window"], e.isNew);
    }
    const Outcome text = cxrtop(crash, window);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')), "11 crashes, 4 frames, 3 buckets, 0 damaged frames");
    // The samples' paths begin with the crash directory, shown as CRASH.
    const std::string shown = withoutCrashDir(text.out, crash);
    const std::string lines[] = {
        "rank  count  share  frames  delta  previous  move  session  versions       state  exception (all time)  "
        "sample (all time)                                      window  trend  title",
        "   1      6  54.5%       2      -         2    +2  3        1.2       new  open   Breakpoint            "
        "CRASH/3/1.2/bin/8F46-9A2B.bin@308          \u2588\u2581\u2585    game.exe@0x1010",
        "   2      4  36.4%       1      -         0   new  3        1.2       new  open   assertion failure     "
        "CRASH/3/1.2/bin/C175-211E.bin@0    new     \u2581\u2581\u2588    game.exe@0x2480",
        "   3      1   9.1%       1      -         5    -2  3        1.2       new  open   Access violation      "
        "CRASH/3/1.2/bin/4116-9FF9.bin@280          \u2588\u2581\u2581    game.exe@0x1850",
    };
    for (const std::string &line : lines) EXPECT_NE(shown.find(line + "\n"), std::string::npos) << shown;

    // The site: the rank's moves beside each row's sparkline, and a chart
    // of its days on its page.
    const std::string site = dir.file("site");
    const Outcome html = cxrtop(crash, {"--since", "2026-12-13", "--until", "2026-12-16", "--compare", "--html", site});
    ASSERT_EQ(html.status, 0) << html.err;
    const std::string index = slurp(site + "/index.html");
    for (const char *move : {">\u25b22</span>", ">\u25bc2</span>", "\"move new\""})
        EXPECT_NE(index.find(move), std::string::npos) << move;
    EXPECT_EQ(countOf(index, "<svg class=\"spark\""), 3u);
    EXPECT_EQ(countOf(index, "new in window</span>"), 1u);
    EXPECT_NE(index.find("crashes of 2026-12-13 to 2026-12-15 (3 days), compared with the 3 days before"),
              std::string::npos);
    std::size_t charts = 0;
    for (const auto &page : fs::directory_iterator(site))
        charts += countOf(slurp(page.path().string()), "<h2 id=\"per-day\">Crashes per day</h2>");
    EXPECT_EQ(charts, 3u);
    // The selection's crashes per day on the index; the figures of every
    // crash of a row, not of the window's, say so.
    EXPECT_EQ(countOf(index, "<h2 id=\"selection-per-day\">Crashes per day</h2>"), 1u);
    EXPECT_NE(index.find("<title>Crashes, Day (UTC) 2026-12-13: "), std::string::npos);
    std::size_t allTime = 0;
    for (const auto &page : fs::directory_iterator(site)) {
        const std::string html = slurp(page.path().string());
        allTime += countOf(html, "<h2 id=\"breakdowns\">Breakdowns (all time)</h2>");
    }
    EXPECT_EQ(allTime, 3u);
    for (const auto &page : fs::directory_iterator(site)) {
        if (page.path().extension() != ".html") continue;
        const Outcome tidy = runProgram({CXR_TIDY, "-e", "-q", page.path().string()});
        EXPECT_EQ(tidy.status, 0) << page.path() << tidy.err;
    }

    // CSV: the window's columns after the title row's.
    const Outcome csv = cxrtop(crash, {"--since", "2026-12-13", "--until", "2026-12-16", "--compare", "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_NE(
        csv.out.find(",session_name,state,fixed_in,regressed_in,bug,note,new_in_window,spike_count,previous_count,"
                     "previous_rank,rank_change\r\n"),
        std::string::npos)
        << csv.out;
    EXPECT_NE(csv.out.find(",true,,0,,\r\n"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(",false,,5,1,-2\r\n"), std::string::npos) << csv.out;
}

TEST_F(CxrTopWindow, TheSpikeRuleAtItsEdges) {
    // The last day is 2026-12-20; its baseline the 7 days from 2026-12-13.
    indexAt("2026-12-12T10:00:00Z", {{kA, {100}}});             // before the baseline
    indexAt("2026-12-15T10:00:00Z", {{kC, {35}}, {kD, {35}}});  // B = 5
    indexAt("2026-12-20T10:00:00Z", {{kA, {10}}, {kB, {9}}, {kC, {15}}, {kD, {14}}});
    const std::vector<std::string> now{"--now", "2026-12-20T18:00:00Z"};
    struct Case {
        std::vector<std::string> args;
        std::vector<const char *> spiking;
    } cases[] = {
        {{}, {kA, kC}},  // A: B = 0, L = M; B: L under M; C: L = F x B; D: L just under it
        {{"--spike-min", "9"}, {kA, kB, kC}},
        {{"--spike-factor", "2.8"}, {kA, kC, kD}},
        {{"--spike-min", "11"}, {kC}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = now;
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--spiking");
        const auto r = rows(args);
        ASSERT_EQ(r.size(), c.spiking.size());
        for (const char *s : c.spiking) EXPECT_EQ(r.count(s), 1u) << s;
    }
    auto all = rows({"--since", "2026-12-20", "--now", "2026-12-20T18:00:00Z"});
    EXPECT_EQ(all.at(kA)["spike"],
              (json{{"day", "2026-12-20"}, {"count", 10}, {"baseline", 0.0}, {"factor", nullptr}}));
    EXPECT_EQ(all.at(kC)["spike"], (json{{"day", "2026-12-20"}, {"count", 15}, {"baseline", 5.0}, {"factor", 3.0}}));
    EXPECT_TRUE(all.at(kB)["spike"].is_null());
    EXPECT_TRUE(all.at(kD)["spike"].is_null());
    // The rows keep their rank in the window.
    EXPECT_EQ(rows({"--since", "2026-12-20", "--now", "2026-12-20T18:00:00Z", "--spiking"}).at(kA)["rank"], 3);
    const Outcome html =
        cxrtop(crash, {"--since", "2026-12-20", "--now", "2026-12-20T18:00:00Z", "--html", dir.file("site")});
    ASSERT_EQ(html.status, 0) << html.err;
    EXPECT_EQ(countOf(slurp(dir.file("site/index.html")), "<span class=\"badge rising\""), 2u);
    const Outcome text = cxrtop(crash, {"--now", "2026-12-20T18:00:00Z", "--spiking"});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::string shown = withoutCrashDir(text.out, crash);
    EXPECT_NE(shown.find("   1     15  31.2%       1      -  3        1.2       new  open   Stack overflow        "
                         "CRASH/3/1.2/bin/0000-0000.bin@196  spike   \u2588      (empty stack)\n"),
              std::string::npos)
        << shown;
}

TEST_F(CxrTopWindow, ALogIndexedAgainFromItsStartKeepsTheDaysOfItsFrames) {
    indexAt("2026-12-01T10:00:00Z", {{kA, {1, 2}}});
    const auto twoFrames = fs::file_size(log(kA));
    indexAt("2026-12-02T10:00:00Z", {{kA, {4}}});
    const std::vector<std::string> window{"--since", "2026-12-01", "--until", "2026-12-05"};
    const json before = days({{"2026-12-01", 3}, {"2026-12-02", 4}, {"2026-12-03", 0}, {"2026-12-04", 0}});
    ASSERT_EQ(rows(window).at(kA)["daily"], before);

    // Replaced by a copy with one more frame: only that frame is new.
    const std::string copy = dir.file("copy");
    ASSERT_TRUE(cxr::examples::appendToTree(copy, {frameOf(kA, 1), frameOf(kA, 2), frameOf(kA, 4), frameOf(kA, 8)}));
    fs::rename(copy + "/3/1.2/bin/" + kA + ".bin", log(kA));
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--seen-at", "2026-12-03"}).status, 0);
    auto r = rows(window);
    EXPECT_EQ(r.at(kA)["daily"], days({{"2026-12-01", 3}, {"2026-12-02", 4}, {"2026-12-03", 8}, {"2026-12-04", 0}}));
    EXPECT_EQ(r.at(kA)["all_time"]["first_seen"], "2026-12-01T10:00:00Z");
    EXPECT_FALSE(rows({"--since", "2026-12-03", "--until", "2026-12-04"}).at(kA)["new_in_window"]);

    // Cut back to its first two frames: they keep their day.
    ASSERT_EQ(truncate(log(kA).c_str(), static_cast<off_t>(twoFrames)), 0);
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--seen-at", "2026-12-04"}).status, 0);
    r = rows(window);
    EXPECT_EQ(r.at(kA)["daily"], days({{"2026-12-01", 3}, {"2026-12-02", 0}, {"2026-12-03", 0}, {"2026-12-04", 0}}));
    EXPECT_EQ(r.at(kA)["count"], 3);
}

TEST_F(CxrTopWindow, HistoryGoesWithTheRowsItBelongsTo) {
    indexAt("2026-12-01T10:00:00Z", {{kA, {2}}, {kB, {3}}});
    // The log must be gone before the run with --prune, which drops files that no longer exist
    // from the index.
    fs::remove(log(kA));
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--prune"}).status, 0);
    auto db = cxr::db::openSqlite(crash + "/cxrindex.db", cxr::db::OpenMode::Existing);
    // Counts days whose file is no longer in the index. cxrtop's output might not show such
    // leftovers, so the table is read directly.
    auto st = db->prepare(
        "SELECT COUNT(*), COALESCE(SUM(crashes), 0) FROM file_days WHERE file_id NOT IN (SELECT id FROM files)");
    ASSERT_TRUE(st->step());
    EXPECT_EQ(st->int64(0), 0);
    // Ends the query before cxrtop reads the same index, as this connection is still open.
    st->reset();
    const auto r = rows({"--since", "2026-12-01", "--until", "2026-12-02"});
    // A has left the window along with its file, while B keeps its crashes.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r.at(kB)["count"], 3);
}

TEST_F(CxrTopWindow, AnIndexOfSchemaVersion3GetsItsHistoryFromItsFiles) {
    indexAt("2026-12-01T10:00:00Z", {{kA, {2}}});
    indexAt("2026-12-03T10:00:00Z", {{kA, {3}}, {kB, {1}}});
    {
        // The block closes this connection before the tools open the index.
        auto db = cxr::db::openSqlite(crash + "/cxrindex.db", cxr::db::OpenMode::Existing);
        db->exec("DROP TABLE file_days");
        // With the table dropped and the version set back, the index passes for one of version 3.
        // Both steps are needed: the number is what marks it as old.
        db->exec("UPDATE meta SET value = '3' WHERE name = 'schema_version'");
    }
    // cxrtop refuses the old index and doesn't upgrade it; that takes a run of cxrindex, even one
    // with no new frames to read.
    EXPECT_EQ(cxrtop(crash, {"--since", "2026-12-01"}).status, 1);
    ASSERT_EQ(cxrindex(crash, {"--quiet"}).status, 0);
    // Each file's crashes on the day it was last seen.
    const auto r = rows({"--since", "2026-12-01", "--until", "2026-12-04"});
    // The old index can't tell on which days a file's crashes came, so A's 2 and 3 are both put on
    // the 3rd and the 1st reads 0.
    EXPECT_EQ(r.at(kA)["daily"], days({{"2026-12-01", 0}, {"2026-12-02", 0}, {"2026-12-03", 5}}));
    EXPECT_EQ(r.at(kB)["count"], 1);
}

// What the index keeps of every day only (here the frames that did not
// decode, and the sample) is under "all_time" in a window, by title and by
// bucket; the counts are the window's.
TEST_F(CxrTopWindow, FiguresOfEveryDayAreNamedAllTime) {
    indexAt("2026-12-01T10:00:00Z", {{kA, {2}}});
    {
        // A frame whose payload does not decode as a record.
        std::string bad = {'\x16', '\x23', 0, 0, 1, 0, 0, 0, 8, 0, 0, 0};
        bad += std::string(8, '\xEE');
        std::FILE *fp = std::fopen(log(kA).c_str(), "ab");
        ASSERT_NE(fp, nullptr);
        std::fwrite(bad.data(), 1, bad.size(), fp);
        std::fclose(fp);
    }
    ASSERT_TRUE(cxr::examples::appendToTree(crash, {frameOf(kA, 5)}));
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--seen-at", "2026-12-03T10:00:00Z"}).status, 2);  // damage met
    for (const std::vector<std::string> &grouping : {std::vector<std::string>{}, {"--group", "signature"}}) {
        SCOPED_TRACE(::testing::PrintToString(grouping));
        auto with = [&](const char *output) {
            std::vector<std::string> args{"--since", "2026-12-03", "--until", "2026-12-04", output};
            args.insert(args.end(), grouping.begin(), grouping.end());
            return args;
        };
        const Outcome o = cxrtop(crash, with("--json"));
        ASSERT_EQ(o.status, 0) << o.err;
        const std::vector<json> r = jsonLines(o.out);
        ASSERT_EQ(r.size(), 1u) << o.out;
        EXPECT_EQ(r[0]["count"], 5);
        EXPECT_FALSE(r[0].contains("damaged") || r[0].contains("sample") || r[0].contains("first_seen"));
        EXPECT_EQ(r[0]["all_time"]["damaged"], 1);
        EXPECT_EQ(r[0]["all_time"]["first_seen"], "2026-12-01T10:00:00Z");
        EXPECT_EQ(r[0]["all_time"]["sample"]["file"], "3/1.2/bin/" + std::string(kA) + ".bin");
        const Outcome csv = cxrtop(crash, with("--csv"));
        ASSERT_EQ(csv.status, 0) << csv.err;
        EXPECT_NE(csv.out.find("all_time_first_seen,all_time_last_seen,all_time_damaged,"), std::string::npos)
            << csv.out;
    }
}

TEST_F(CxrTopWindow, TimesAndWindowsThatAreNotOnesAreUsageErrors) {
    indexAt("2026-12-01T10:00:00Z", {{kA, {2}}});
    const std::vector<std::vector<std::string>> bad = {
        {"--since", "2026-13-01"},
        {"--since", "2026-02-29"},
        {"--since", "2026-12-1"},
        {"--since", "7"},
        {"--since", "7w"},
        {"--since", "-7d"},
        {"--since", "2026-12-01T10:00:00"},
        {"--since", "2026-12-01T24:00:00Z"},
        {"--since", "2026-12-01 10:00:00Z"},
        {"--since", "1969-12-31"},
        {"--since", "1d", "--now", "yesterday"},
        {"--since", "2025-01-01", "--until", "2026-12-16"},  // over 366 days
        {"--since", "2026-12-16", "--until", "2026-12-16"},  // no day
        {"--compare"},
        {"--until", "2026-12-16"},
    };
    for (const auto &args : bad) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Outcome o = cxrtop(crash, args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("cxrtop: ", 0), 0u) << o.err;
    }
    for (const char *seenAt : {"2026-12-01T10:00Z", "now", "2026-12-32", "1d"}) {
        SCOPED_TRACE(seenAt);
        const Outcome o = cxrindex(crash, {"--seen-at", seenAt});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err,
                  std::string("cxrindex: --seen-at: wants a UTC time, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, not \"") +
                      seenAt + "\"\n");
    }
    // 366 days are read.
    EXPECT_EQ(cxrtop(crash, {"--since", "2026-01-01", "--until", "2027-01-02"}).status, 0);
}

}  // namespace
