// Titles in the crash index, end to end: cxrindex titles each bucket (from
// stacks symbolized through a catalog, walked with rules), and cxrtop
// groups the buckets of one title across builds and versions.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/index_tree.h"
#include "support/map_test_util.h"
#include "support/record_builder.h"
#include "support/title_test_util.h"

namespace fs = std::filesystem;
using namespace cxr::test;
using nlohmann::json;

namespace {

// The sample game's checksums: build b has game.exe 1a2b3c4d + b.
constexpr uint32_t kGameCrc = 0x1A2B3C4Du;

// The functions of the sample game, at the same place in every build.
const std::vector<std::pair<uint32_t, std::string>> kGameFunctions = {
    {0x1000, "main"}, {0x1200, "GameLoop"}, {0x1800, "RenderFrame"}, {0x2400, "PhysicsStep"}, {0x2a00, "ShutdownGame"}};

class CxrTopTitles : public ::testing::Test {
protected:
    cxr::test::TempDir dir;
    std::string crash = dir.file("crash");
    std::string maps = dir.file("maps");
    std::string catalog = dir.file("maps/catalog.txt");

    void SetUp() override { fs::create_directories(maps); }

    void write(const std::vector<SampleFrame> &frames) { ASSERT_TRUE(cxr::examples::appendToTree(crash, frames)); }

    // A map for build b (its own load address, an extra function, the
    // game's functions under the same names) and a catalog of the builds.
    void writeMap(uint32_t build) {
        auto functions = kGameFunctions;
        functions.push_back({0x3000 + build * 0x100, "Build" + std::to_string(build) + "Only"});
        cxr::test::writeFile(maps + "/build" + std::to_string(build) + ".map",
                             cxr::test::linkerMapText(0x400000 + build * 0x100000, functions));
    }
    void writeCatalog(const std::vector<uint32_t> &builds) {
        std::string text = "# the builds of the game\n";
        char line[64];
        for (uint32_t b : builds) {
            std::snprintf(line, sizeof line, "%08x build%u.map\n", kGameCrc + b, b);
            text += line;
        }
        cxr::test::writeFile(catalog, text);
    }

    std::vector<json> rows(std::vector<std::string> more = {}) {
        more.insert(more.end(), {"--json", "--limit", "0"});
        const Outcome o = cxrtop(crash, more);
        EXPECT_EQ(o.status, 0) << o.err;
        return jsonLines(o.out);
    }
    // Title -> crashes, over every row.
    std::map<std::string, int64_t> counts(const std::vector<std::string> &more = {}) {
        std::map<std::string, int64_t> out;
        for (const json &r : rows(more)) out[r["title"].get<std::string>()] += r["count"].get<int64_t>();
        return out;
    }
    json row(const std::string &title) {
        for (const json &r : rows())
            if (r["title"] == title) return r;
        ADD_FAILURE() << "no row " << title;
        return json();
    }
};

// Per build of the sample crashes (20 crashes), symbolized: 6 in
// RenderFrame, 8 in PhysicsStep (an access violation with an engine frame
// below it, and an assertion: two signatures), 2 on top of engine.dll,
// which has no map, 1 each in GameLoop and main, 2 without a stack.
const std::map<std::string, int64_t> kPerBuild = {{"RenderFrame", 6}, {"PhysicsStep", 8}, {"engine.dll@0x3f20", 2},
                                                  {"GameLoop", 1},    {"main", 1},        {"(empty stack)", 2}};

std::map<std::string, int64_t> times(const std::map<std::string, int64_t> &m, int64_t n) {
    auto out = m;
    for (auto &[title, count] : out) count *= n;
    return out;
}

TEST_F(CxrTopTitles, TwoBuildsOfOneGameGiveOneRowWithBothVersions) {
    write(cxr::examples::buildFrames(1, 3, 1, 9));
    write(cxr::examples::buildFrames(2, 3, 1, 10));
    writeMap(1);
    writeMap(2);
    writeCatalog({1, 2});
    const Outcome o = cxrindex(crash, {"--catalog", catalog});
    ASSERT_EQ(o.status, 0) << o.err;

    EXPECT_EQ(counts(), times(kPerBuild, 2));
    const json render = row("RenderFrame");
    EXPECT_EQ(render["versions"], json::parse(R"([{"version":"1.9","count":6},{"version":"1.10","count":6}])"));
    EXPECT_EQ(render["first_version"], "1.9");
    EXPECT_EQ(render["last_version"], "1.10");
    EXPECT_EQ(render["signatures"].size(), 2u);  // one per build
    EXPECT_EQ(render["new"], false);
    EXPECT_EQ(render["gone"], false);
    EXPECT_NEAR(render["delta"].get<double>(), 0.0, 1e-9);
    EXPECT_EQ(render["count"], 12);
    EXPECT_EQ(render["frames"], 6);
    EXPECT_EQ(render["session_type"], 3);
    EXPECT_EQ(render["platforms"], json::parse(R"({"1":12})"));
    // The latest frame of the newest version.
    EXPECT_EQ(render["sample"]["file"].get<std::string>().rfind("3/1.10/bin/", 0), 0u) << render["sample"];
    EXPECT_EQ(row("PhysicsStep")["signatures"].size(), 4u);  // two per build

    // The members, in this order.
    const std::string line = cxrtop(crash, {"--json", "--limit", "1"}).out;
    std::size_t prev = 0;
    for (const char *member : {"rank",         "title",    "session_type", "signatures",   "versions",  "first_version",
                               "last_version", "new",      "gone",         "delta",        "count",     "frames",
                               "share",        "code",     "code_name",    "first_seen",   "last_seen", "platforms",
                               "languages",    "adapters", "systems",      "comments",     "sample",    "stack",
                               "damaged",      "state",    "fixed_in",     "regressed_in", "bug",       "note"}) {
        const std::size_t at = line.find("\"" + std::string(member) + "\":", prev);
        EXPECT_NE(at, std::string::npos) << member;
        prev = at;
    }

    // One row per bucket on request, as before titles: seven signatures
    // per build.
    const auto buckets = rows({"--group", "signature"});
    EXPECT_EQ(buckets.size(), 2 * 7u);
    EXPECT_FALSE(buckets[0].contains("title"));
}

TEST_F(CxrTopTitles, OneSourceOfAnIndexWithTitlesInEveryGroupingAndOutput) {
    write(cxr::examples::buildFrames(1, 3, 1, 9));
    ASSERT_EQ(cxrindex(crash, {"--source", "collector-a"}).status, 0);
    const std::string whole = cxrtop(crash, {"--json", "--limit", "0"}).out;
    ASSERT_FALSE(whole.empty());
    for (const std::vector<std::string> &more : {std::vector<std::string>{"--json", "--limit", "0"},
                                                 {"--csv"},
                                                 {"--group", "signature", "--json"},
                                                 {"--html", dir.file("site")},
                                                 {"--html", dir.file("site"), "--group", "signature"}}) {
        std::vector<std::string> args = more;
        args.insert(args.end(), {"--source", "collector-a"});
        const Outcome o = cxrtop(crash, args);
        EXPECT_EQ(o.status, 0) << more[0] << " " << more[1] << ": " << o.err;
        EXPECT_EQ(o.err, "") << more[0];
    }
    // The one source is the whole index.
    EXPECT_EQ(cxrtop(crash, {"--json", "--limit", "0", "--source", "collector-a"}).out, whole);
}

TEST_F(CxrTopTitles, NewGoneAndDeltaBetweenTheNewestVersions) {
    // 1.9: all the sample crashes (20). 1.10: none in PhysicsStep, and a
    // new crash in ShutdownGame three times (12 + 3 = 15).
    write(cxr::examples::buildFrames(1, 3, 1, 9));
    std::vector<SampleFrame> later;
    const auto build2 = cxr::examples::buildFrames(2, 3, 1, 10);
    for (std::size_t i = 0; i < build2.size(); ++i)
        if (i != 1 && i != 2 && i != 9 && i != 10) later.push_back(build2[i]);
    cxr::test::RecordBuilder b;
    b.code(CXR_CODE_ACCESS_VIOLATION).module(kGameCrc + 2, "game.exe").stack(1, 0x2a10).stack(1, 0x1010);
    b.app(3, 1, 9, 1, 10);
    SampleFrame shutdown{};
    ASSERT_EQ(cxr_writeOutputStream(b.get(), &shutdown.buf), RESULT_OK);
    shutdown.ninst = 3;
    later.push_back(shutdown);
    write(later);
    writeMap(1);
    writeMap(2);
    writeCatalog({1, 2});
    ASSERT_EQ(cxrindex(crash, {"--catalog", catalog}).status, 0);

    const json physics = row("PhysicsStep");
    EXPECT_EQ(physics["new"], false);
    EXPECT_EQ(physics["gone"], true);
    EXPECT_NEAR(physics["delta"].get<double>(), 0.0 - 40.0, 1e-9);
    EXPECT_EQ(physics["last_version"], "1.9");

    const json shutdownRow = row("ShutdownGame");
    EXPECT_EQ(shutdownRow["new"], true);
    EXPECT_EQ(shutdownRow["gone"], false);
    EXPECT_NEAR(shutdownRow["delta"].get<double>(), 20.0, 1e-9);
    EXPECT_EQ(shutdownRow["versions"], json::parse(R"([{"version":"1.10","count":3}])"));

    const json render = row("RenderFrame");
    EXPECT_EQ(render["new"], false);
    EXPECT_EQ(render["gone"], false);
    EXPECT_NEAR(render["delta"].get<double>(), 40.0 - 30.0, 1e-9);

    // Selecting one version leaves no previous one: no delta.
    for (const json &r : rows({"--version", "1.10"})) EXPECT_TRUE(r["delta"].is_null()) << r["title"];

    // Text and CSV carry the same.
    const Outcome text = cxrtop(crash, {"--limit", "0"});
    EXPECT_NE(text.out.find("35 crashes, "), std::string::npos) << text.out;
    bool sawNew = false, sawGone = false;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.out.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string l = text.out.substr(start, nl - start);
        if (l.find("ShutdownGame") != std::string::npos) {
            sawNew = true;
            EXPECT_NE(l.find("+20.0"), std::string::npos) << l;
            EXPECT_NE(l.find(" 1.10 "), std::string::npos) << l;
            EXPECT_NE(l.find(" new "), std::string::npos) << l;
        }
        if (l.find("PhysicsStep") != std::string::npos) {
            sawGone = true;
            EXPECT_NE(l.find("-40.0"), std::string::npos) << l;
            EXPECT_NE(l.find(" gone "), std::string::npos) << l;
        }
    }
    EXPECT_TRUE(sawNew && sawGone) << text.out;
    const Outcome csv = cxrtop(crash, {"--csv", "--limit", "0"});
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
              "rank,title,session_type,first_version,last_version,new,gone,delta,count,frames,share,code,code_name,"
              "first_seen,last_seen,damaged,session_name,state,fixed_in,regressed_in,bug,note\r");
    EXPECT_NE(csv.out.find(",ShutdownGame,3,1.10,1.10,true,false,20.000000,3,1,"), std::string::npos) << csv.out;
}

TEST_F(CxrTopTitles, BucketsIndexedBeforeTheirMapsGetSymbolizedTitlesLater) {
    write(cxr::examples::buildFrames(1, 3, 1, 9));
    // Without a catalog the titles are the unsymbolized texts.
    ASSERT_EQ(cxrindex(crash).status, 0);
    EXPECT_EQ(counts(), (std::map<std::string, int64_t>{{"game.exe@0x1850", 6},
                                                        {"game.exe@0x2480", 8},
                                                        {"engine.dll@0x3f20", 2},
                                                        {"game.exe@0x1234", 1},
                                                        {"game.exe@0x1010", 1},
                                                        {"(empty stack)", 2}}));

    // A catalog that names the map before the map is there.
    writeCatalog({1});
    ASSERT_EQ(cxrindex(crash, {"--catalog", catalog}).status, 0);
    EXPECT_EQ(counts()["game.exe@0x1850"], 6);

    // The map arrives; the next run, without a new frame, symbolizes.
    writeMap(1);
    const Outcome o = cxrindex(crash, {"--catalog", catalog});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("indexed 0 frames from 0 files"), std::string::npos) << o.err;
    EXPECT_EQ(counts(), kPerBuild);

    // A second build arrives with its map: its new buckets join the rows.
    write(cxr::examples::buildFrames(2, 3, 1, 10));
    writeMap(2);
    writeCatalog({1, 2});
    ASSERT_EQ(cxrindex(crash, {"--catalog", catalog}).status, 0);
    EXPECT_EQ(counts(), times(kPerBuild, 2));
}

TEST_F(CxrTopTitles, ARunWithoutTheCatalogNeverUndoesSymbolizedTitles) {
    write(cxr::examples::buildFrames(1, 3, 1, 9));
    writeMap(1);
    writeMap(2);
    writeCatalog({1, 2});
    ASSERT_EQ(cxrindex(crash, {"--catalog", catalog}).status, 0);
    ASSERT_EQ(counts(), kPerBuild);

    // The basic workflow, without --catalog, on a local index: the
    // catalog the titles were made with symbolizes the new build too.
    write(cxr::examples::buildFrames(2, 3, 1, 10));
    ASSERT_EQ(cxrindex(crash).status, 0);
    EXPECT_EQ(counts(), times(kPerBuild, 2));

    // That catalog gone: the titles stay; a third build's new buckets get
    // unsymbolized titles, made again once a run has the catalog.
    fs::rename(catalog, catalog + ".away");
    write(cxr::examples::buildFrames(3, 3, 1, 11));
    ASSERT_EQ(cxrindex(crash).status, 0);
    EXPECT_EQ(counts()["RenderFrame"], 12);
    EXPECT_EQ(counts()["game.exe@0x1850"], 6);  // build 3's RenderFrame frames
    EXPECT_EQ(counts()["PhysicsStep"], 16);

    fs::rename(catalog + ".away", catalog);
    writeMap(3);
    writeCatalog({1, 2, 3});
    ASSERT_EQ(cxrindex(crash, {"--catalog", catalog}).status, 0);
    EXPECT_EQ(counts(), times(kPerBuild, 3));
}

TEST_F(CxrTopTitles, AChangedRulesFileRetitlesEveryBucket) {
    write(cxr::examples::buildFrames(1, 3, 1, 9));
    writeMap(1);
    writeCatalog({1});
    const std::string rules = dir.file("my.rules");
    cxr::test::writeFile(rules, "# rendering is generic in this game\nprefix RenderFrame\n");
    ASSERT_EQ(cxrindex(crash, {"--catalog", catalog, "--rules", rules}).status, 0);
    auto expected = kPerBuild;
    expected.erase("RenderFrame");
    expected["RenderFrame | GameLoop"] = 6;
    EXPECT_EQ(counts(), expected);

    // The rules change; nothing else does.
    cxr::test::writeFile(rules, "skip RenderFrame|PhysicsStep\n");
    ASSERT_EQ(cxrindex(crash, {"--catalog", catalog, "--rules", rules}).status, 0);
    // RenderFrame's and the assertion's caller is GameLoop (6 + 6, and 1
    // with GameLoop on top); the access violation in PhysicsStep has
    // engine.dll below it (2, and 2 with engine.dll on top).
    EXPECT_EQ(counts(), (std::map<std::string, int64_t>{
                            {"GameLoop", 6 + 6 + 1}, {"engine.dll@0x3f20", 2 + 2}, {"main", 1}, {"(empty stack)", 2}}));

    // A bad rules file stops the run before anything changes.
    const auto before = cxrtop(crash, {"--json", "--limit", "0"}).out;
    cxr::test::writeFile(rules, "skip GameLoop\nprefix (\n");
    write(cxr::examples::buildFrames(1, 3, 1, 9));
    const Outcome bad = cxrindex(crash, {"--catalog", catalog, "--rules", rules});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.rfind("cxrindex: " + rules + ":2: bad regular expression \"(\": ", 0), 0u) << bad.err;
    EXPECT_EQ(cxrtop(crash, {"--json", "--limit", "0"}).out, before);

    // Back to the default rules.
    ASSERT_EQ(cxrindex(crash, {"--catalog", catalog}).status, 0);
    EXPECT_EQ(counts(), times(kPerBuild, 2));
}

// One build crashing alike in session types 3 and 5: by default one row
// per session type and title; --across-sessions merges them into one row
// per title in every output, whose counts are the sums of the rows it
// merges, and says which session types it holds.
TEST_F(CxrTopTitles, AcrossSessionsMergesTheRowsOfATitle) {
    write(cxr::examples::buildFrames(1, 3, 1, 9));
    write(cxr::examples::buildFrames(1, 5, 1, 9));
    writeMap(1);
    writeCatalog({1});
    ASSERT_EQ(cxrindex(crash, {"--catalog", catalog}).status, 0);

    const auto perSession = rows();
    ASSERT_EQ(perSession.size(), 2 * kPerBuild.size());
    const auto merged = rows({"--across-sessions"});
    ASSERT_EQ(merged.size(), kPerBuild.size());
    EXPECT_EQ(counts({"--across-sessions"}), times(kPerBuild, 2));
    for (const json &r : merged) {
        EXPECT_FALSE(r.contains("session_type")) << r["title"];
        EXPECT_EQ(r["session_types"], json::parse("[3,5]")) << r["title"];
        EXPECT_EQ(r["session_names"], json::parse("[null,null]")) << r["title"];
    }
    const json &top = merged[0];
    EXPECT_EQ(top["title"], "PhysicsStep");
    EXPECT_EQ(top["count"], 16);
    EXPECT_DOUBLE_EQ(top["share"].get<double>(), 16.0 / 40.0);
    EXPECT_EQ(top["signatures"].size(), 2u);  // the same two signatures in both session types
    EXPECT_EQ(top["versions"], json::parse(R"([{"version":"1.9","count":16}])"));
    // The members keep their order, the session types where the session type was.
    const std::string line = cxrtop(crash, {"--json", "--limit", "1", "--across-sessions"}).out;
    ASSERT_NE(line.find("\"title\":"), std::string::npos);
    EXPECT_LT(line.find("\"title\":"), line.find("\"session_types\":"));
    EXPECT_LT(line.find("\"session_names\":"), line.find("\"signatures\":"));

    // With --session, merging one session type gives that session type's rows.
    auto sessionFive = rows({"--session", "5"}), mergedFive = rows({"--session", "5", "--across-sessions"});
    ASSERT_EQ(sessionFive.size(), mergedFive.size());
    for (std::size_t i = 0; i < sessionFive.size(); ++i) {
        EXPECT_EQ(mergedFive[i]["session_types"], json::parse("[5]"));
        EXPECT_EQ(mergedFive[i]["count"], sessionFive[i]["count"]);
        EXPECT_EQ(mergedFive[i]["title"], sessionFive[i]["title"]);
    }

    // Text: the session types in the session column, and the rows the
    // limit cut counted under the totals, merged or not.
    const Outcome text = cxrtop(crash, {"--across-sessions", "--limit", "2"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind("40 crashes, ", 0), 0u) << text.out;
    EXPECT_NE(text.out.find("\ntop 2 of 6 rows\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(" 3,5 "), std::string::npos) << text.out;
    EXPECT_NE(cxrtop(crash, {"--limit", "2"}).out.find("\ntop 2 of 12 rows\n"), std::string::npos);
    EXPECT_EQ(cxrtop(crash, {"--limit", "12"}).out.find(" rows\n"), std::string::npos);

    const Outcome csv = cxrtop(crash, {"--csv", "--across-sessions", "--limit", "1"});
    EXPECT_EQ(csv.out,
              "rank,title,session_types,first_version,last_version,new,gone,delta,count,frames,share,code,code_name,"
              "first_seen,last_seen,damaged,session_names,state,fixed_in,regressed_in,bug,note\r\n" +
                  csv.out.substr(csv.out.find('\n') + 1));
    EXPECT_NE(csv.out.find("\n1,PhysicsStep,3 5,1.9,1.9,true,false,,16,"), std::string::npos) << csv.out;

    // The site of the merged rows.
    const Outcome site = cxrtop(crash, {"--across-sessions", "--html", dir.file("site"), "--limit", "2"});
    ASSERT_EQ(site.status, 0) << site.err;
    const std::string index = cxr::test::readFile(dir.file("site/index.html"));
    EXPECT_NE(index.find("top 2 of 6 rows"), std::string::npos);
    EXPECT_NE(index.find("merged over session types"), std::string::npos);

    // Merging needs rows by title.
    const Outcome bySignature = cxrtop(crash, {"--across-sessions", "--group", "signature"});
    EXPECT_EQ(bySignature.status, 1);
    EXPECT_NE(bySignature.err.find("--across-sessions"), std::string::npos) << bySignature.err;
}

TEST_F(CxrTopTitles, UsageErrors) {
    write(cxr::examples::buildFrames(1, 3, 1, 9));
    EXPECT_EQ(cxrindex(crash, {"--catalog", dir.file("none.txt")}).status, 1);
    EXPECT_FALSE(fs::exists(crash + "/cxrindex.db"));
    EXPECT_EQ(cxrindex(crash, {"--rules", dir.file("none.rules")}).status, 1);
    EXPECT_FALSE(fs::exists(crash + "/cxrindex.db"));
    ASSERT_EQ(cxrindex(crash).status, 0);
    EXPECT_EQ(cxrtop(crash, {"--group", "version"}).status, 1);
}

}  // namespace
