// cxrtriage and the triage states of cxrtop on a PostgreSQL server give
// what they give on SQLite: the same records, states, history and gate.
#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/index_tree.h"
#include "support/pg_server.h"
#include "support/skewed_clocks.h"

using namespace cxr::test;

namespace {

// Times differ between the two indexes' runs; everything else must not.
std::string withoutTimes(const std::string &out) {
    static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    return std::regex_replace(out, iso, "TIME");
}

TEST(TriagePg, ClocksOfTheHostsAnHourApartNeitherRegressAFreshResolveNorHideARegression) {
    PgServer &server = PgServer::shared();
    TempDir dir;
    checkSkewedClocks(dir.file("crash"), {"--db", server.uri(server.createDatabase())});
}

TEST(TriagePg, TheSameActionsGiveTheSameOutputAsSqlite) {
    PgServer &server = PgServer::shared();
    const std::string uri = server.uri(server.createDatabase());
    TempDir dir;
    const std::string crash = dir.file("crash");
    // The SQLite index in the tree, and the server's.
    const std::vector<std::vector<std::string>> dbs{{}, {"--db", uri}};
    auto each = [&](const std::string &bin, std::vector<std::string> args) {
        std::vector<Outcome> out;
        for (const auto &db : dbs) {
            std::vector<std::string> all{bin};
            all.insert(all.end(), db.begin(), db.end());
            all.insert(all.end(), args.begin(), args.end());
            all.push_back(crash);
            out.push_back(runProgram(all));
        }
        return out;
    };
    auto index = [&] {
        for (const Outcome &o : each(CXRINDEX_BIN, {"--quiet"})) ASSERT_EQ(o.status, 0) << o.err;
    };

    ASSERT_TRUE(cxr::examples::appendToTree(crash, cxr::examples::buildFrames(1, 3, 1, 9)));
    ASSERT_TRUE(cxr::examples::appendToTree(crash, cxr::examples::buildFrames(1, 5, 2, 0)));
    index();
    const std::vector<std::vector<std::string>> actions{
        {"--session", "3", "game.exe@0x2480", "resolve", "--in", "1.10", "--bug", "https://bugs.example.org/3"},
        {"--across-sessions", "engine.dll@0x3f20", "ignore", "--until", "2.1", "--note", "driver"},
        {"--session", "5", "0000-0000", "note", "--note", "empty stacks"},
        {"--session", "3", "game.exe@0x1850", "ignore"},
    };
    for (const auto &a : actions)
        for (const Outcome &o : each(CXRTRIAGE_BIN, a)) ASSERT_EQ(o.status, 0) << o.err;
    const std::time_t now = std::time(nullptr);
    while (std::time(nullptr) == now) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(cxr::examples::appendToTree(crash, cxr::examples::buildFrames(2, 3, 1, 10)));
    index();

    const std::vector<std::vector<std::string>> views{
        {"--json", "--limit", "0", "--state", "all"}, {"--limit", "0"}, {"--state", "regressed,ignored", "--csv"}};
    for (const auto &v : views) {
        const auto outs = each(CXRTOP_BIN, v);
        ASSERT_EQ(outs[0].status, 0) << outs[0].err;
        EXPECT_EQ(withoutTimes(outs[0].out), withoutTimes(outs[1].out)) << v[0];
    }
    EXPECT_NE(each(CXRTOP_BIN, {"--json", "--limit", "0"})[1].out.find("\"regressed_in\":\"1.10\""), std::string::npos);
    const auto gates = each(CXRTOP_BIN, {"--gate", "1.10"});
    EXPECT_EQ(gates[0].status, 3);
    EXPECT_EQ(gates[1].status, 3);
    EXPECT_EQ(gates[0].out, gates[1].out);
    const auto lists = each(CXRTRIAGE_BIN, {"--list", "--json"});
    ASSERT_EQ(lists[1].status, 0) << lists[1].err;
    EXPECT_EQ(jsonLines(lists[1].out).size(), 4u);
    EXPECT_EQ(withoutTimes(lists[0].out), withoutTimes(lists[1].out));
}

}  // namespace
