// cxrindex under faults: killed at random moments, run twice at once, and
// run while its tree grows. Whatever happens, once a run has finished
// every frame written is counted exactly once.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/sqlite_database.h"
#include "support/index_tree.h"
#include "support/kill_loop.h"

using namespace cxr::test;
using Clock = std::chrono::steady_clock;

namespace {

Program startIndexer(const std::string &crash, const std::vector<std::string> &more = {}) {
    std::vector<std::string> args{CXRINDEX_BIN, "--quiet"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(crash);
    return Program(args);
}

class CxrIndexFaults : public ::testing::Test {
protected:
    cxr::test::TempDir dir;
    std::string crash = dir.file("crash");
    Buckets expected;
    uint32_t nextBuild = 1;

    // Another round of frames: `builds` builds' crashes, each `repeats`
    // times, into logs old and new.
    void grow(uint32_t builds, int repeats) {
        std::vector<SampleFrame> frames;
        for (int r = 0; r < repeats; ++r) {
            const auto more = manyBuilds(builds, nextBuild + static_cast<uint32_t>(r % 2) * builds);
            frames.insert(frames.end(), more.begin(), more.end());
        }
        nextBuild += builds;
        ASSERT_TRUE(cxr::examples::appendToTree(crash, frames));
        add(expected, frames);
    }
};

TEST_F(CxrIndexFaults, KillsAtRandomMomentsLoseAndDoubleNothing) {
    grow(100, 20);  // about 24,000 frames in about 1,300 logs

    // How long a whole run takes here, into a database of its own.
    const auto t0 = Clock::now();
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--db", dir.file("timing.db")}).status, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();

    int runs = 0;
    cxr::test::runKillLoop({
        .seed = 20261216u,
        .kills = 40,
        .wholeRunUs = whole,
        // Each run on a day of its own, so that frames indexed again
        // would show in the history on another day than before.
        .start =
            [&] {
                return startIndexer(crash, {"--seen-at", "2026-11-" + std::to_string(10 + runs++ % 20)});
            },
        .grow = [&] { grow(20, 10); },
        .check =
            [&](int run) {
                if (run % 10 != 0) return;
                const Outcome top = cxrtopBuckets(crash, {"--limit", "1"});
                // Killed before the database was made, or readable.
                EXPECT_TRUE(top.status == 0 || top.err.find("run cxrindex") != std::string::npos) << top.err;
            },
    });
    if (HasFatalFailure()) return;

    const Outcome last = cxrindex(crash, {"--seen-at", "2026-11-30"});
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(shown(crash), expected);
    // The history of every file adds up to its counts.
    auto db = cxr::db::openSqlite(crash + "/cxrindex.db", cxr::db::OpenMode::Existing);
    auto st = db->prepare(
        "SELECT COUNT(*) FROM files f WHERE f.count <> (SELECT COALESCE(SUM(d.crashes), 0) FROM file_days d"
        " WHERE d.file_id = f.id) OR f.frames <> (SELECT COALESCE(SUM(d.frames), 0) FROM file_days d"
        " WHERE d.file_id = f.id)");
    ASSERT_TRUE(st->step());
    EXPECT_EQ(st->int64(0), 0);
    st->reset();
    // And a window of every day the runs recorded holds every crash.
    int64_t crashes = 0;
    for (const auto &[path, e] : expected) crashes += e.count;
    const Outcome window = cxrtop(crash, {"--since", "2026-11-01", "--until", "2026-12-01", "--limit", "1"});
    EXPECT_EQ(window.out.substr(0, window.out.find(' ')), std::to_string(crashes)) << window.err;
}

TEST_F(CxrIndexFaults, TwoIndexersAtOnceCountEveryFrameOnce) {
    grow(100, 10);
    Program a = startIndexer(crash, {"--wait", "120"});
    Program b = startIndexer(crash, {"--wait", "120"});
    EXPECT_EQ(a.finish().status, 0);
    EXPECT_EQ(b.finish().status, 0);
    EXPECT_EQ(shown(crash), expected);
}

TEST_F(CxrIndexFaults, FramesAppendedDuringRunsAreCountedOnce) {
    grow(50, 5);
    // A writer appends rounds of frames while the indexer runs again and
    // again; the frames it writes are known only after it is done.
    Buckets written = expected;
    const pid_t writer = fork();
    if (writer == 0) {
        for (uint32_t round = 0; round < 30; ++round) {
            if (!cxr::examples::appendToTree(crash, manyBuilds(10, 1000 + round % 7 * 10))) _exit(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        _exit(0);
    }
    ASSERT_GT(writer, 0);
    int runs = 0;
    for (int ws = 0; waitpid(writer, &ws, WNOHANG) == 0; ++runs) {
        const Outcome o = cxrindex(crash, {"--quiet"});
        ASSERT_EQ(o.status, 0) << o.err;
    }
    std::cout << "indexer ran " << runs << " times while the tree grew" << std::endl;
    for (uint32_t round = 0; round < 30; ++round) add(expected, manyBuilds(10, 1000 + round % 7 * 10));
    const Outcome last = cxrindex(crash, {"--quiet"});
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(shown(crash), expected);
}

}  // namespace
