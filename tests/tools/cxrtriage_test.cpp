// cxrtriage and the triage states in cxrtop, end to end: records written
// through the program, states that follow the crashes indexed after them,
// the default view and --state, the release gate and its exit status, the
// history with its user and time, and records that outlive reindexing,
// titles made again and a dropped source.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/sqlite_database.h"
#include "support/index_tree.h"
#include "support/map_test_util.h"
#include "support/skewed_clocks.h"
#include "support/title_test_util.h"

namespace fs = std::filesystem;
using namespace cxr::test;
using nlohmann::json;

namespace {

// Titles of the sample crashes without a catalog: per build, the 8
// crashes at game.exe@0x2480 and the engine's 2 access violations.
const std::string kAssert = "game.exe@0x2480";
const std::string kEngine = "engine.dll@0x3f20";

// The time moves on to the next second: what an indexing run sees after
// this counts as after every action taken before.
void nextSecond() {
    const std::time_t now = std::time(nullptr);
    while (std::time(nullptr) == now) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

Outcome cxrtriage(const std::string &crashDir, std::vector<std::string> args) {
    args.insert(args.begin(), CXRTRIAGE_BIN);
    args.push_back(crashDir);
    return runProgram(args);
}

class CxrTriage : public ::testing::Test {
protected:
    TempDir dir;
    std::string crash = dir.file("crash");

    void write(const std::vector<SampleFrame> &frames) { ASSERT_TRUE(cxr::examples::appendToTree(crash, frames)); }
    void index(std::vector<std::string> more = {}) {
        more.push_back("--quiet");
        const Outcome o = cxrindex(crash, more);
        ASSERT_EQ(o.status, 0) << o.err;
    }
    void triage(std::vector<std::string> args) {
        const Outcome o = cxrtriage(crash, args);
        ASSERT_EQ(o.status, 0) << o.err;
    }
    // The row of title in session type 3, from every row (--state all).
    json row(const std::string &title, std::vector<std::string> more = {"--state", "all"}) {
        more.insert(more.end(), {"--json", "--limit", "0", "--session", "3"});
        const Outcome o = cxrtop(crash, more);
        EXPECT_EQ(o.status, 0) << o.err;
        for (const json &r : jsonLines(o.out))
            if (r["title"] == title) return r;
        return json();
    }
    std::vector<std::string> titles(std::vector<std::string> more) {
        more.insert(more.end(), {"--json", "--limit", "0", "--session", "3"});
        std::vector<std::string> out;
        for (const json &r : jsonLines(cxrtop(crash, more).out)) out.push_back(r["title"]);
        return out;
    }
    std::vector<json> listed() {
        const Outcome o = cxrtriage(crash, {"--list", "--json"});
        EXPECT_EQ(o.status, 0) << o.err;
        return jsonLines(o.out);
    }
};

TEST_F(CxrTriage, ClocksOfTheHostsAnHourApartNeitherRegressAFreshResolveNorHideARegression) {
    checkSkewedClocks(crash, {});
}

TEST_F(CxrTriage, AResolvedRowRegressesOnlyOnCrashesOfItsVersionOrLaterAndFailsTheGate) {
    write(cxr::examples::buildFrames(1, 3, 1, 9));
    index();
    EXPECT_EQ(row(kAssert)["state"], "open");
    EXPECT_EQ(row(kAssert)["fixed_in"], nullptr);
    triage({"--session", "3", kAssert, "resolve", "--in", "1.10", "--bug", "https://bugs.example.org/12"});
    json r = row(kAssert);
    EXPECT_EQ(r["state"], "resolved");
    EXPECT_EQ(r["fixed_in"], "1.10");
    EXPECT_EQ(r["regressed_in"], nullptr);
    EXPECT_EQ(r["bug"], "https://bugs.example.org/12");
    EXPECT_EQ(r["note"], nullptr);

    // Old clients on 1.9 keep crashing: still resolved (1.9 < 1.10).
    nextSecond();
    write(cxr::examples::buildFrames(2, 3, 1, 9));
    index();
    EXPECT_EQ(row(kAssert)["state"], "resolved");
    EXPECT_EQ(row(kAssert)["count"], 16);
    // The gate of 1.10 has nothing of 1.10 yet.
    Outcome gate = cxrtop(crash, {"--gate", "1.10"});
    EXPECT_EQ(gate.status, 0) << gate.out << gate.err;
    EXPECT_NE(gate.out.find("gate 1.10: passed"), std::string::npos) << gate.out;

    // 1.10 crashes the same way: regressed in 1.10.
    write(cxr::examples::buildFrames(3, 3, 1, 10));
    index();
    r = row(kAssert);
    EXPECT_EQ(r["state"], "regressed");
    EXPECT_EQ(r["regressed_in"], "1.10");
    EXPECT_EQ(r["fixed_in"], "1.10");

    gate = cxrtop(crash, {"--gate", "1.10"});
    EXPECT_EQ(gate.status, 3) << gate.err;
    EXPECT_EQ(gate.err, "");
    EXPECT_NE(gate.out.find("regressed  3        regressed in 1.10 (fixed in 1.10)  " + kAssert), std::string::npos)
        << gate.out;
    EXPECT_NE(gate.out.find("gate 1.10: failed: 1 regressed row, 0 new rows"), std::string::npos) << gate.out;
    const std::vector<json> lines = jsonLines(cxrtop(crash, {"--gate", "1.10", "--json"}).out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["reason"], "regressed");
    EXPECT_EQ(lines[0]["title"], kAssert);
    EXPECT_EQ(lines[0]["version_count"], 8);
    EXPECT_EQ(lines[1]["gate"], "1.10");
    EXPECT_EQ(lines[1]["passed"], false);
    // Not for a version before the regression.
    EXPECT_EQ(cxrtop(crash, {"--gate", "1.9", "--gate-share", "1"}).status, 0);

    // Reopened, the row fails the gate no more.
    triage({"--session", "3", kAssert, "reopen"});
    EXPECT_EQ(row(kAssert)["state"], "open");
    EXPECT_EQ(cxrtop(crash, {"--gate", "1.10"}).status, 0);
}

// A row merged over session types (cxrtop --across-sessions) takes the
// record of every session type only: a record of one session type is that
// row's alone. Its state follows every session type's crashes.
TEST_F(CxrTriage, TheMergedRowTakesTheRecordOfEverySessionType) {
    write(cxr::examples::buildFrames(1, 3, 1, 9));
    write(cxr::examples::buildFrames(1, 5, 1, 9));
    index();
    auto merged = [&](std::vector<std::string> more) {
        more.insert(more.end(), {"--across-sessions", "--json", "--limit", "0"});
        const Outcome o = cxrtop(crash, more);
        EXPECT_EQ(o.status, 0) << o.err;
        std::map<std::string, json> rows;
        for (const json &r : jsonLines(o.out)) rows[r["title"]] = r;
        return rows;
    };
    triage({"--session", "3", kEngine, "resolve", "--in", "1.10"});
    EXPECT_EQ(row(kEngine)["state"], "resolved");
    EXPECT_EQ(merged({})[kEngine]["state"], "open");

    triage({"--across-sessions", kAssert, "ignore"});
    EXPECT_EQ(merged({}).count(kAssert), 0u);
    EXPECT_EQ(merged({"--state", "all"})[kAssert]["state"], "ignored");

    // Resolved in 1.10 over every session type; a crash of 1.10 in
    // session type 5 regresses the merged row.
    triage({"--across-sessions", kAssert, "resolve", "--in", "1.10"});
    EXPECT_EQ(merged({})[kAssert]["state"], "resolved");
    nextSecond();
    write(cxr::examples::buildFrames(2, 5, 1, 10));
    index();
    const json r = merged({})[kAssert];
    EXPECT_EQ(r["state"], "regressed");
    EXPECT_EQ(r["regressed_in"], "1.10");
    EXPECT_EQ(r["session_types"], json::array({3, 5}));
    const Outcome gate = cxrtop(crash, {"--gate", "1.10", "--across-sessions"});
    EXPECT_EQ(gate.status, 3) << gate.out << gate.err;
}

TEST_F(CxrTriage, ANewRowFailsTheGateAtItsShareOfTheVersion) {
    // A crash only 2.0 has: 1.0 without its file, pruned from the index;
    // in 2.0 it is 1 of the 20 crashes (5 %).
    write(cxr::examples::buildFrames(1, 3, 1, 0));
    index();
    const json divide = row("game.exe@0x1234");
    ASSERT_FALSE(divide.is_null());
    fs::remove(crash + "/" + divide["sample"]["file"].get<std::string>());
    index({"--prune"});
    ASSERT_TRUE(row("game.exe@0x1234").is_null());
    write(cxr::examples::buildFrames(2, 3, 2, 0));
    index();
    ASSERT_EQ(row("game.exe@0x1234")["first_version"], "2.0");
    triage({"--session", "3", "game.exe@0x1234", "ignore"});
    // Every row of 2.0 is in 1.0 too but the divide by zero, now ignored.
    EXPECT_EQ(cxrtop(crash, {"--gate", "2.0"}).status, 0);
    triage({"--session", "3", "game.exe@0x1234", "reopen"});
    const Outcome failed = cxrtop(crash, {"--gate", "2.0", "--gate-share", "0.05"});
    EXPECT_EQ(failed.status, 3) << failed.out << failed.err;
    EXPECT_NE(failed.out.find("5.0%        1  new"), std::string::npos) << failed.out;
    EXPECT_EQ(cxrtop(crash, {"--gate", "2.0", "--gate-share", "0.051"}).status, 0);
}

TEST_F(CxrTriage, TheDefaultViewHidesIgnoredRowsUntilTheirVersionComes) {
    write(cxr::examples::buildFrames(1, 3, 1, 9));
    index();
    triage({"--session", "3", kEngine, "ignore", "--until", "1.10", "--note", "driver"});
    const std::vector<std::string> shown = titles({});
    EXPECT_EQ(std::count(shown.begin(), shown.end(), kEngine), 0);
    EXPECT_EQ(titles({"--state", "ignored"}), std::vector<std::string>{kEngine});
    EXPECT_EQ(titles({"--state", "all"}).size(), shown.size() + 1);
    // The ranks of the rows shown follow one another.
    const auto rows = jsonLines(cxrtop(crash, {"--json", "--limit", "3", "--session", "3"}).out);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]["rank"], i + 1);

    nextSecond();
    write(cxr::examples::buildFrames(2, 3, 1, 10));
    index();
    EXPECT_EQ(row(kEngine, {})["state"], "open");
    EXPECT_EQ(row(kEngine, {})["note"], "driver");

    // The text table and CSV show the state.
    triage({"--session", "3", kAssert, "resolve", "--in", "2.0"});
    const Outcome text = cxrtop(crash, {"--session", "3"});
    const std::size_t state = text.out.find("resolved in 2.0  Access violation  ");
    ASSERT_NE(state, std::string::npos) << text.out;
    EXPECT_EQ(text.out.substr(0, text.out.find('\n', state)).ends_with("  " + kAssert), true) << text.out;
    const Outcome csv = cxrtop(crash, {"--session", "3", "--csv"});
    EXPECT_NE(csv.out.find(",resolved,2.0,,,\r\n"), std::string::npos) << csv.out;
}

TEST_F(CxrTriage, TheHistoryKeepsTimeUserAndActionNewestFirst) {
    write(cxr::examples::buildFrames(1, 3, 1, 9));
    write(cxr::examples::buildFrames(1, 5, 2, 0));
    index();
    const std::time_t before = std::time(nullptr);
    triage({"--across-sessions", kAssert, "resolve", "--in", "2.1"});
    triage({"--across-sessions", kAssert, "note", "--note", "bad\x1b[2Jnote"});
    triage({"--across-sessions", kAssert, "link", "--bug", "javascript:alert(1)"});
    const std::vector<json> records = listed();
    ASSERT_EQ(records.size(), 1u);
    const json &r = records[0];
    EXPECT_EQ(r["session_type"], nullptr);
    EXPECT_EQ(r["state"], "resolved");
    EXPECT_EQ(r["matches"], true);
    EXPECT_EQ(r["note"], "bad\x1b[2Jnote");
    ASSERT_EQ(r["history"].size(), 3u);
    EXPECT_EQ(r["history"][0]["action"], "link --bug javascript:alert(1)");
    EXPECT_EQ(r["history"][2]["action"], "resolve --in 2.1");
    const passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    char earliest[32];
    std::strftime(earliest, sizeof earliest, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&before));
    for (const json &h : r["history"]) {
        EXPECT_EQ(h["user"], pw->pw_name);
        EXPECT_GE(h["at"].get<std::string>(), std::string(earliest));
    }
    // The user comes from the user id, not from the environment.
    const Outcome spoofed = runProgram({"/usr/bin/env", "USER=mallory", "LOGNAME=mallory", CXRTRIAGE_BIN,
                                        "--across-sessions", kAssert, "reopen", crash});
    ASSERT_EQ(spoofed.status, 0) << spoofed.err;
    EXPECT_EQ(listed()[0]["history"][0]["user"], pw->pw_name);

    // The record of every session type applies to both session types.
    triage({"--across-sessions", kAssert, "ignore"});
    for (const char *session : {"3", "5"})
        for (const json &row : jsonLines(cxrtop(crash, {"--json", "--session", session}).out))
            EXPECT_NE(row["title"], kAssert) << session;

    // The text list escapes what users wrote.
    const Outcome text = cxrtriage(crash, {"--list"});
    EXPECT_NE(text.out.find("  note: bad\\x1b[2Jnote\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);

    // The site links only a web URL.
    triage({"--across-sessions", kAssert, "resolve", "--in", "9.0"});
    ASSERT_EQ(cxrtop(crash, {"--html", dir.file("site"), "--session", "3"}).status, 0);
    const std::string page = slurp(dir.file("site/index.html"));
    EXPECT_NE(page.find("javascript:alert(1)"), std::string::npos);
    EXPECT_EQ(page.find("href=\"javascript:"), std::string::npos);
    EXPECT_NE(page.find("badge state-resolved"), std::string::npos);
}

TEST_F(CxrTriage, RecordsOutliveReindexingNewTitlesAndADroppedSource) {
    write(cxr::examples::buildFrames(1, 3, 1, 9));
    index({"--source", "lab"});
    triage({"--session", "3", kAssert, "resolve", "--in", "1.9", "--note", "kept"});
    index({"--source", "lab"});
    EXPECT_EQ(row(kAssert)["state"], "resolved");

    // A catalog makes every title again: the record no longer matches.
    const std::string maps = dir.file("maps");
    fs::create_directories(maps);
    writeFile(maps + "/build1.map",
              linkerMapText(0x500000, {{0x1000, "main"}, {0x1200, "GameLoop"}, {0x2400, "PhysicsStep"}}));
    writeFile(maps + "/catalog.txt", "1a2b3c4e build1.map\n");
    index({"--source", "lab", "--catalog", maps + "/catalog.txt"});
    EXPECT_TRUE(row(kAssert).is_null());
    std::vector<json> records = listed();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["matches"], false);
    EXPECT_EQ(records[0]["note"], "kept");
    const Outcome text = cxrtriage(crash, {"--list"});
    EXPECT_NE(
        text.out.find("session type 3: " + kAssert + "\n  state: resolved in 1.9\n  no longer matches any crash\n"),
        std::string::npos)
        << text.out;
    // Still changed by its title, which no crash has.
    triage({"--session", "3", kAssert, "note", "--note", "renamed"});

    ASSERT_EQ(cxrindex(crash, {"--drop-source", "lab"}).status, 0);
    records = listed();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["note"], "renamed");
    EXPECT_EQ(records[0]["history"].size(), 2u);
}

TEST_F(CxrTriage, ADecisionFromBeforeTheOrderOfCommitsGoesByTheTimesAndTheNextByTheOrder) {
    write(cxr::examples::buildFrames(1, 3, 1, 10));
    index({"--seen-at", "2026-11-10"});
    triage({"--session", "3", kAssert, "resolve", "--in", "1.10"});
    {
        // As schema version 7 left it: no order of commits, no record of
        // the catalog's maps.
        auto db = cxr::db::openSqlite(crash + "/cxrindex.db", cxr::db::OpenMode::Existing);
        db->exec("ALTER TABLE files DROP COLUMN seen_order");
        db->exec("ALTER TABLE triage DROP COLUMN decided_order");
        db->exec("DROP TABLE title_maps");
        db->exec("DELETE FROM meta WHERE name = 'commit_order'");
        db->exec("UPDATE meta SET value = '7' WHERE name = 'schema_version'");
    }
    EXPECT_NE(cxrtop(crash).err.find("made by an earlier version of the index; run cxrindex once"), std::string::npos);
    index({"--seen-at", "2026-11-10"});
    EXPECT_EQ(row(kAssert)["state"], "resolved");
    // The resolve has no order: crashes seen before its time leave it
    // resolved, those seen after it regress it.
    write(cxr::examples::buildFrames(2, 3, 1, 10));
    index({"--seen-at", "2026-11-11"});
    EXPECT_EQ(row(kAssert)["state"], "resolved");
    write(cxr::examples::buildFrames(3, 3, 1, 10));
    index({"--seen-at", "2099-01-01"});
    EXPECT_EQ(row(kAssert)["state"], "regressed");
    // Resolved again, in the order: crashes indexed after it regress it
    // whatever time their run records.
    triage({"--session", "3", kAssert, "resolve", "--in", "1.10"});
    EXPECT_EQ(row(kAssert)["state"], "resolved");
    write(cxr::examples::buildFrames(4, 3, 1, 10));
    index({"--seen-at", "2026-11-12"});
    EXPECT_EQ(row(kAssert)["state"], "regressed");
}

TEST_F(CxrTriage, AnIndexOfSchemaVersion3GetsItsTriageTablesFromCxrindex) {
    // The upgrade reads every file again: both runs record one time.
    write(cxr::examples::buildFrames(1, 3, 1, 9));
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--seen-at", "2026-11-10"}).status, 0);
    const std::string before = cxrtop(crash, {"--json", "--limit", "0"}).out;
    {
        auto db = cxr::db::openSqlite(crash + "/cxrindex.db", cxr::db::OpenMode::Existing);
        db->exec("DROP TABLE triage");
        db->exec("DROP TABLE triage_history");
        db->exec("UPDATE meta SET value = '3' WHERE name = 'schema_version'");
    }
    for (const Outcome &o : {cxrtop(crash), cxrtriage(crash, {"--list"})}) {
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("made by an earlier version of the index; run cxrindex once"), std::string::npos) << o.err;
    }
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--seen-at", "2026-11-10"}).status, 0);
    EXPECT_EQ(cxrtop(crash, {"--json", "--limit", "0"}).out, before);
    triage({"--session", "3", kAssert, "ignore"});
    EXPECT_EQ(listed().size(), 1u);
}

TEST_F(CxrTriage, UsageErrorsExitOneAndChangeNothing) {
    write(cxr::examples::buildFrames(1, 3, 1, 9));
    write(cxr::examples::buildFrames(1, 5, 2, 0));
    index();
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{kAssert, "resolve"}, "resolve needs --in"},
        {{"--session", "3", kAssert, "resolve", "--in", "1.x"}, "--in wants major.minor"},
        {{"--session", "3", kAssert, "close"}, "unknown action"},
        {{"--session", "3", kAssert, "reopen", "--until", "2.0"}, "--until goes with ignore only"},
        {{kAssert, "reopen"}, "session types 3, 5"},
        {{"--session", "4", kAssert, "reopen"}, "no crash of session type 4 has the title"},
        {{"no such title", "ignore"}, "no crash has the title"},
        {{"FFFF-FFFF", "ignore"}, "no bucket with the signature FFFF-FFFF"},
        {{"--list", kAssert}, "--list takes no TITLE"},
        {{"--session", "3", "--across-sessions", kAssert, "ignore"}, "excludes"},
    };
    for (const Case &c : cases) {
        const Outcome o = cxrtriage(crash, c.args);
        EXPECT_EQ(o.status, 1) << c.args[0];
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
    EXPECT_TRUE(listed().empty());
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--gate", "2"},
                                                 {"--state", "closed"},
                                                 {"--gate-share", "0.5"},
                                                 {"--gate", "2.0", "--gate-share", "2"},
                                                 {"--gate", "2.0", "--version", "2.0"},
                                                 {"--state", "open", "--group", "signature"}}) {
        const Outcome o = cxrtop(crash, args);
        EXPECT_EQ(o.status, 1) << args[0] << " " << args[1] << o.out;
        EXPECT_NE(o.err, "") << args[0];
    }
}

}  // namespace
