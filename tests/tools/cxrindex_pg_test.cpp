// cxrindex and cxrtop on a PostgreSQL server: the same answers as with
// SQLite, several hosts' indexers at once, runs killed or cut off by a
// server restart, the sources listed and one removed, a file gone from
// the tree and pruned, and passwords that never show.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/postgres_database.h"
#include "support/index_tree.h"
#include "support/kill_loop.h"
#include "support/pg_server.h"
#include "support/refiled_tree.h"
#include "support/scoped_env.h"

namespace fs = std::filesystem;
using namespace cxr::test;
using cxr::test::PgServer;
using Clock = std::chrono::steady_clock;

namespace {

Program startIndexer(std::vector<std::string> args) {
    args.insert(args.begin(), {CXRINDEX_BIN, "--quiet"});
    return Program(args);
}

// The run times in cxrtop's output (first_seen, last_seen) differ between
// two runs made a second apart; everything else must not.
std::string withoutTimes(const std::string &out) {
    static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    return std::regex_replace(out, iso, "TIME");
}

// A frame whose payload does not decode as a record.
std::string undecodableFrame() {
    std::string f = {'\x16', '\x23', 0, 0, 1, 0, 0, 0, 8, 0, 0, 0};
    f += std::string(8, '\xEE');
    return f;
}

class PgIndex : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = &PgServer::shared();
        uri_ = server_->uri(server_->createDatabase());
    }

    // Another round of frames into tree t.
    void grow(const std::string &tree, Buckets &expected, uint32_t builds, uint32_t first, int repeats = 1) {
        std::vector<SampleFrame> frames;
        for (int r = 0; r < repeats; ++r) {
            const auto more = manyBuilds(builds, first);
            frames.insert(frames.end(), more.begin(), more.end());
        }
        ASSERT_TRUE(cxr::examples::appendToTree(tree, frames));
        add(expected, frames);
    }

    cxr::test::TempDir dir_;
    PgServer *server_ = nullptr;
    std::string uri_;
};

}  // namespace

TEST_F(PgIndex, SameTreeGivesTheSameTablesAsSqlite) {
    const std::string crash = dir_.file("crash");
    const Outcome split = runProgram({CXRSPLIT_BIN, "-c", crash, std::string(CXR_SOURCE_DIR) + "/examples/crash.log"});
    ASSERT_EQ(split.status, 0) << split.err;
    Buckets ignored;
    grow(crash, ignored, 16, 1);
    // Damage: a record that does not decode, in one of the logs, then a
    // malformed frame header with a frame behind it, where indexing stops.
    std::string damaged;
    for (const auto &e : fs::recursive_directory_iterator(crash))
        if (e.path().extension() == ".bin") damaged = e.path().string();
    {
        std::FILE *fp = std::fopen(damaged.c_str(), "ab");
        ASSERT_NE(fp, nullptr);
        const std::string bad = undecodableFrame() + std::string(12, 'x') + undecodableFrame();
        std::fwrite(bad.data(), 1, bad.size(), fp);
        std::fclose(fp);
    }

    const std::vector<std::vector<std::string>> views = {
        {},
        {"--json", "--limit", "0"},
        {"--json", "--with-stuck", "--limit", "0"},
        {"--csv", "--limit", "0"},
        {"--json", "--session", "3", "--version", "1.0", "--limit", "5"},
        {"--missing-symbols"},
        {"--missing-symbols", "--json", "--catalog", std::string(CXR_SOURCE_DIR) + "/examples/maps/catalog.txt"},
        {"--missing-symbols", "--csv", "--session", "3"},
        {"--correlations", "--json", "--limit", "0"},
        {"--correlations", "--session", "4"},
    };
    // The index keeps the time of the run that saw a frame, and the sample
    // of a row is its latest frame: both databases record one time per
    // round, each round a later one, so that they see the same order.
    int round = 0;
    auto compare = [&](const char *when) {
        const std::string seenAt = "2026-06-01T00:00:0" + std::to_string(++round) + "Z";
        const Outcome lite = cxrindex(crash, {"--quiet", "--seen-at", seenAt});
        const Outcome pg = cxrindex(crash, {"--quiet", "--seen-at", seenAt, "--db", uri_});
        EXPECT_EQ(lite.status, pg.status) << when << "\n" << lite.err << "\n" << pg.err;
        EXPECT_EQ(lite.err, pg.err) << when;
        for (const auto &view : views) {
            std::vector<std::string> withDb = view;
            withDb.insert(withDb.end(), {"--db", uri_});
            const Outcome a = cxrtop(crash, view);
            const Outcome b = cxrtop(crash, withDb);
            ASSERT_EQ(a.status, 0) << a.err;
            ASSERT_EQ(b.status, 0) << b.err;
            EXPECT_FALSE(a.out.empty());
            EXPECT_EQ(withoutTimes(a.out), withoutTimes(b.out)) << when << ", view " << view.size();
        }
    };
    compare("first run");

    // Appended frames, a replaced file (a new identity) and a shortened one.
    grow(crash, ignored, 6, 12, 2);
    std::vector<std::string> logs;
    for (const auto &e : fs::recursive_directory_iterator(crash))
        if (e.path().extension() == ".bin") logs.push_back(e.path().string());
    std::sort(logs.begin(), logs.end());
    ASSERT_GE(logs.size(), 3u);
    fs::copy_file(logs[0], dir_.file("copy"));
    fs::remove(logs[0]);
    fs::copy_file(dir_.file("copy"), logs[0]);
    fs::resize_file(logs[1], fs::file_size(logs[1]) / 2);
    compare("after changes");
}

TEST_F(PgIndex, FourIndexersAtOnceOnFourTreesGiveExactTotals) {
    Buckets all;
    std::vector<Buckets> each(4);
    std::vector<std::string> trees;
    for (uint32_t t = 0; t < 4; ++t) {
        trees.push_back(dir_.file("tree" + std::to_string(t)));
        // Overlapping builds: the trees share most buckets.
        grow(trees[t], each[t], 15, 1 + 4 * t, 2);
        for (const auto &[path, e] : each[t]) {
            all[path].count += e.count;
            all[path].frames += e.frames;
        }
    }
    // Twice: the second round finds nothing new and counts nothing twice.
    for (int round = 0; round < 2; ++round) {
        std::vector<Program> pids;
        for (uint32_t t = 0; t < 4; ++t)
            pids.push_back(startIndexer({"--db", uri_, "--source", "host" + std::to_string(t), trees[t]}));
        for (Program &p : pids) EXPECT_EQ(p.finish().status, 0) << "round " << round;
        EXPECT_EQ(shown(trees[0], {"--db", uri_}), all) << "round " << round;
    }
    for (uint32_t t = 0; t < 4; ++t) {
        const std::string source = "host" + std::to_string(t);
        EXPECT_EQ(shown(trees[0], {"--db", uri_, "--source", source}), each[t]) << t;
        // By title too: titles are the buckets', shared by every source.
        const Outcome byTitle = cxrtop(trees[0], {"--db", uri_, "--source", source, "--json", "--limit", "0"});
        EXPECT_EQ(byTitle.status, 0) << byTitle.err;
        int64_t crashes = 0, expected = 0;
        for (const auto &row : jsonLines(byTitle.out)) crashes += row["count"].get<int64_t>();
        for (const auto &[path, e] : each[t]) expected += e.count;
        EXPECT_EQ(crashes, expected) << source;
    }
    const Outcome elsewhere = cxrtop(trees[0], {"--db", uri_, "--source", "elsewhere"});
    EXPECT_EQ(elsewhere.status, 1);
    EXPECT_NE(elsewhere.err.find("cxrtop: the index holds crash trees host0, host1"), std::string::npos)
        << elsewhere.err;
}

TEST_F(PgIndex, SecondIndexerOfOneSourceGivesUpAndOthersGoOn) {
    const std::string crash = dir_.file("crash");
    Buckets expected;
    grow(crash, expected, 5, 1);
    ASSERT_EQ(cxrindex(crash, {"--db", uri_, "--source", "other"}).status, 0);

    auto holder = cxr::db::openPostgres(uri_);
    ASSERT_TRUE(holder->lockSource("busy", 0));
    holder->prepareWriter();

    const auto t0 = Clock::now();
    Outcome o = cxrindex(crash, {"--db", uri_, "--source", "busy", "--wait", "1"});
    EXPECT_EQ(o.status, 1);
    EXPECT_GE(Clock::now() - t0, std::chrono::seconds(1));
    EXPECT_NE(o.err.find("another cxrindex is indexing into it; gave up after 1 s"), std::string::npos) << o.err;
    o = cxrindex(crash, {"--db", uri_, "--source", "free", "--wait", "0"});
    EXPECT_EQ(o.status, 0) << o.err;

    holder.reset();  // the lock ends with its connection
    o = cxrindex(crash, {"--db", uri_, "--source", "busy", "--wait", "0"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(shown(crash, {"--db", uri_, "--source", "busy"}), expected);
}

TEST_F(PgIndex, ListsSourcesAndDropsOneExactly) {
    const std::string crash = dir_.file("crash"), other = dir_.file("other");
    Buckets kept, dropped;
    grow(crash, kept, 4, 1);
    grow(other, dropped, 6, 20);
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--db", uri_, "--source", "keep"}).status, 0);
    ASSERT_EQ(cxrindex(other, {"--quiet", "--db", uri_, "--source", "lab"}).status, 0);
    auto sums = [](const Buckets &b) {
        Expected e;
        for (const auto &[path, x] : b) e = {e.count + x.count, e.frames + x.frames};
        return e;
    };

    const Outcome listed = runProgram({CXRINDEX_BIN, "--sources", "--json", "--db", uri_});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto list = jsonLines(listed.out);
    ASSERT_EQ(list.size(), 2u);
    const std::pair<const char *, const Buckets *> want[] = {{"keep", &kept}, {"lab", &dropped}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(list[i]["name"], want[i].first);
        EXPECT_EQ(list[i]["files"], static_cast<int64_t>(want[i].second->size()));
        EXPECT_EQ(list[i]["crashes"], sums(*want[i].second).count);
        EXPECT_EQ(list[i]["frames"], sums(*want[i].second).frames);
        EXPECT_EQ(list[i]["path"], fs::canonical(i == 0 ? crash : other).string());
    }

    const Outcome unknown = runProgram({CXRINDEX_BIN, "--drop-source", "gone", "--db", uri_});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no source named gone; the sources are:\n  keep\n  lab\n"), std::string::npos)
        << unknown.err;
    const Outcome o = runProgram({CXRINDEX_BIN, "--drop-source", "lab", "--db", uri_});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "removed source lab: " + std::to_string(dropped.size()) + " files, " +
                         std::to_string(sums(dropped).frames) + " frames, " + std::to_string(sums(dropped).count) +
                         " crashes\n");
    EXPECT_EQ(shown(crash, {"--db", uri_}), kept);
    EXPECT_EQ(jsonLines(runProgram({CXRINDEX_BIN, "--sources", "--json", "--db", uri_}).out).size(), 1u);
}

TEST_F(PgIndex, ASourceNameOfAnotherTreeIsRefusedUntilRenamed) {
    const std::string crash = dir_.file("crash"), other = dir_.file("other");
    Buckets first, second;
    grow(crash, first, 4, 1);
    grow(other, second, 3, 20);
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--db", uri_, "--source", "lab"}).status, 0);
    const Outcome refused = cxrindex(other, {"--db", uri_, "--source", "lab", "--prune"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("source lab holds the tree "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("nothing indexed"), std::string::npos) << refused.err;
    EXPECT_EQ(shown(crash, {"--db", uri_, "--source", "lab"}), first);

    ASSERT_EQ(cxrindex(other, {"--quiet", "--db", uri_, "--source", "bench"}).status, 0);
    const Outcome taken = runProgram({CXRINDEX_BIN, "--rename-source", "lab", "bench", "--db", uri_});
    EXPECT_EQ(taken.status, 1);
    EXPECT_NE(taken.err.find("a source named bench exists already"), std::string::npos) << taken.err;
    const Outcome renamed = runProgram({CXRINDEX_BIN, "--rename-source", "lab", "lab-old", "--db", uri_});
    ASSERT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_EQ(shown(crash, {"--db", uri_, "--source", "lab-old"}), first);
    EXPECT_EQ(shown(crash, {"--db", uri_, "--source", "lab"}), Buckets{});
    // Its tree is indexed under the new name from then on.
    const Outcome again = cxrindex(crash, {"--db", uri_});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("gone from the tree"), std::string::npos) << again.err;
    EXPECT_EQ(shown(crash, {"--db", uri_, "--source", "lab-old"}), first);
}

TEST_F(PgIndex, AGoneFileIsCountedListedAndPrunedExactly) {
    const std::string crash = dir_.file("crash");
    Buckets expected;
    grow(crash, expected, 4, 1);
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--db", uri_, "--source", "keep"}).status, 0);
    const std::string gone = expected.begin()->first;
    fs::remove(crash + "/" + gone);
    Outcome o = cxrindex(crash, {"--db", uri_, "--source", "keep"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find(", 1 file gone from the tree"), std::string::npos) << o.err;
    EXPECT_EQ(shown(crash, {"--db", uri_}), expected);
    auto listed = jsonLines(runProgram({CXRINDEX_BIN, "--sources", "--json", "--db", uri_}).out);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["vanished"], 1);

    o = cxrindex(crash, {"--db", uri_, "--source", "keep", "--prune"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find(", pruned 1 file gone from the tree (" + std::to_string(expected[gone].count) + " crash"),
              std::string::npos)
        << o.err;
    expected.erase(gone);
    EXPECT_EQ(shown(crash, {"--db", uri_}), expected);
    listed = jsonLines(runProgram({CXRINDEX_BIN, "--sources", "--json", "--db", uri_}).out);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["vanished"], 0);
    EXPECT_EQ(listed[0]["files"], static_cast<int64_t>(expected.size()));
}

TEST_F(PgIndex, KilledRunsLoseAndDoubleNothing) {
    const std::string crash = dir_.file("crash");
    Buckets expected;
    grow(crash, expected, 30, 1, 3);
    const std::vector<std::string> args{"--db", uri_, crash};

    const auto t0 = Clock::now();
    const std::string timing = server_->uri(server_->createDatabase());
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--db", timing}).status, 0);
    const long whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();

    uint32_t next = 100;
    cxr::test::runKillLoop({
        .seed = 16122026u,
        .kills = 8,
        .wholeRunUs = whole,
        .start = [&] { return startIndexer(args); },
        .grow =
            [&] {
                grow(crash, expected, 10, next, 3);
                next += 10;
            },
    });
    if (HasFatalFailure()) return;
    const Outcome last = cxrindex(crash, {"--db", uri_});
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(shown(crash, {"--db", uri_}), expected);
}

TEST(PgIndexRestart, ServerRestartedMidRunLosesAndDoublesNothing) {
    PgServer server;
    const std::string uri = server.uri(server.createDatabase());
    cxr::test::TempDir dir;
    const std::string crash = dir.file("crash");
    Buckets expected;
    const auto frames = manyBuilds(120, 1);
    for (int r = 0; r < 4; ++r) {
        ASSERT_TRUE(cxr::examples::appendToTree(crash, frames));
        add(expected, frames);
    }

    // Restart the server while a run is going; a run that was done before
    // gets more to do and a sooner restart.
    long delayUs = 300000;
    bool cutOff = false;
    for (int attempt = 0; attempt < 8 && !cutOff; ++attempt) {
        Program indexer({CXRINDEX_BIN, "--quiet", "--db", uri, crash});
        ASSERT_TRUE(indexer.started());
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        server.restart();
        const ProgramRun run = indexer.finish();
        const int status = run.status;
        const std::string &err = run.err;
        if (status == 2) {
            EXPECT_NE(err.find("lost the connection to the database server"), std::string::npos) << err;
            EXPECT_NE(err.find("the next run goes on from the last commit"), std::string::npos) << err;
            cutOff = true;
        } else if (status == 1) {
            // The restart came before the run had connected: a later one.
            EXPECT_NE(err.find("failed"), std::string::npos) << err;
            delayUs = delayUs * 3 / 2;
        } else {
            ASSERT_EQ(status, 0) << err;
            ASSERT_TRUE(cxr::examples::appendToTree(crash, frames));
            add(expected, frames);
            delayUs = std::max(delayUs / 2, 1000L);
        }
    }
    EXPECT_TRUE(cutOff) << "no restart fell inside a run";
    const Outcome last = cxrindex(crash, {"--db", uri});
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(shown(crash, {"--db", uri}), expected);
}

TEST_F(PgIndex, KilledSplitIndexedThenRotatedLeavesTheIndexEqualToTheTree) {
    killedSplitThenRotation(dir_.file("crash"), {"--db", uri_}, {"--db", uri_});
}

TEST_F(PgIndex, AnIndexWithoutTailsReadsEveryFileAgainOnceKeepingItsFigures) {
    const std::string crash = dir_.file("crash");
    Buckets expected;
    grow(crash, expected, 4, 1);
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--db", uri_}).status, 0);
    const std::vector<std::string> view = {"--json", "--limit", "0", "--db", uri_};
    const std::string before = withoutTimes(cxrtopBuckets(crash, view).out);
    {
        // As schema version 4 left it: no tails.
        auto db = cxr::db::openPostgres(uri_);
        db->exec("DROP TABLE file_tails");
        db->exec("UPDATE meta SET value = '4' WHERE name = 'schema_version'");
    }
    const Outcome o = cxrindex(crash, {"--db", uri_});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("changed before"), std::string::npos) << o.err;
    EXPECT_EQ(withoutTimes(cxrtopBuckets(crash, view).out), before);
    EXPECT_EQ(shown(crash, {"--db", uri_}), expected);
    const Outcome again = cxrindex(crash, {"--db", uri_});
    EXPECT_NE(again.err.find("indexed 0 frames from 0 files"), std::string::npos) << again.err;
}

TEST_F(PgIndex, AnIndexOfTheHistoryByDayAloneIsMadeAgainWithItsCounts) {
    const std::string crash = dir_.file("crash");
    Buckets expected;
    grow(crash, expected, 4, 1);
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--db", uri_, "--seen-at", "2026-11-10"}).status, 0);
    const std::vector<std::string> views[] = {
        {"--json", "--limit", "0", "--db", uri_, "--since", "2026-11-10", "--until", "2026-11-11"},
        {"--json", "--limit", "0", "--db", uri_, "--since", "2026-11-10", "--until", "2026-11-11", "--group",
         "signature"}};
    std::vector<std::string> before;
    for (const auto &view : views) before.push_back(cxrtop(crash, view).out);
    ASSERT_NE(before[1].find("\"count\":"), std::string::npos) << before[1];
    const auto indexes = [&] {
        auto db = cxr::db::openPostgres(uri_);
        auto st = db->prepare("SELECT indexname FROM pg_indexes WHERE tablename = 'file_days' ORDER BY indexname");
        std::vector<std::string> names;
        while (st->step()) names.push_back(st->text(0));
        return names;
    };
    const std::vector<std::string> made = indexes();
    {
        // As schema version 6 left it: the history indexed by day alone.
        auto db = cxr::db::openPostgres(uri_);
        db->exec("DROP INDEX file_days_sums");
        db->exec("CREATE INDEX file_days_day ON file_days (day, file_id)");
        db->exec("UPDATE meta SET value = '6' WHERE name = 'schema_version'");
    }
    EXPECT_EQ(cxrtopBuckets(crash, {"--db", uri_}).status, 1);
    const Outcome o = cxrindex(crash, {"--db", uri_});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(indexes(), made);
    EXPECT_NE(std::find(made.begin(), made.end(), "file_days_sums"), made.end());
    EXPECT_EQ(std::find(made.begin(), made.end(), "file_days_day"), made.end());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(cxrtop(crash, views[i]).out, before[i]);
}

TEST_F(PgIndex, PasswordsNeverShow) {
    const std::string crash = dir_.file("crash");
    Buckets expected;
    grow(crash, expected, 3, 1);
    const std::string db = uri_.substr(std::string("postgresql:///").size(), uri_.find('?') - 14);
    server_->psql("postgres", "CREATE ROLE indexer LOGIN PASSWORD 'Secr3t-pw'");
    server_->psql("postgres", "ALTER DATABASE " + db + " OWNER TO indexer");
    server_->psql(db, "ALTER SCHEMA public OWNER TO indexer");
    const std::string sock = server_->socketDir();
    const std::string asIndexer = server_->uriAs("indexer", db);
    cxr::test::ScopedEnv noPassfile("PGPASSFILE", dir_.file("none"));

    // In the URI: refused, whether it would work or not, and not shown.
    const std::string inUri[] = {
        "postgresql://indexer:Secr3t-pw@/" + db + "?host=" + sock,
        "postgres://indexer:Secr3t-pw@nowhere.invalid:5432/" + db,
        asIndexer + "&password=Secr3t-pw",
        "postgresql://indexer:Secr3t%2Dpw@/" + db + "?host=" + sock,
        "postgresql://indexer:Secr3t/pw@/" + db + "?host=" + sock,
    };
    for (const std::string &u : inUri) {
        for (const Outcome &o : {cxrindex(crash, {"--db", u}), cxrtop(crash, {"--db", u})}) {
            EXPECT_EQ(o.status, 1) << u;
            EXPECT_EQ(o.out.find("Secr3t"), std::string::npos) << o.out;
            EXPECT_EQ(o.err.find("Secr3t"), std::string::npos) << o.err;
            EXPECT_NE(o.err.find("PGPASSWORD"), std::string::npos) << o.err;
        }
    }

    {
        cxr::test::ScopedEnv wrong("PGPASSWORD", "Secr3t-wrong");
        const Outcome o = cxrindex(crash, {"--db", asIndexer});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err.find("Secr3t"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("password authentication failed"), std::string::npos) << o.err;
    }
    cxr::test::ScopedEnv right("PGPASSWORD", "Secr3t-pw");
    const Outcome o = cxrindex(crash, {"--db", asIndexer});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("Secr3t"), std::string::npos) << o.err;
    EXPECT_EQ(shown(crash, {"--db", asIndexer}), expected);
}
