// cxrtriage killed (SIGKILL) at moments of its write, again and again: after
// each kill, the readers (cxrtop, cxrtriage --list) answer at once with the
// last committed state, whatever the kill left behind.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/index_tree.h"

namespace fs = std::filesystem;
using namespace cxr::test;
using nlohmann::json;

namespace {

const std::string kAssert = "game.exe@0x2480";

// Whether process pid has a descriptor open on path.
bool holds(pid_t pid, const std::string &path) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code lec;
        if (fs::read_symlink(e.path(), lec) == path) return true;
    }
    return false;
}

// The size of path, -1 when it is not there.
long long sizeOf(const std::string &path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? -1 : static_cast<long long>(n);
}

// Whether pid has ended (not reaped).
bool ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == pid;
}

// The state of the row as cxrtop shows it, and as cxrtriage --list does;
// both readers must answer at once (exit 0, nothing on a wait).
std::string readState(const std::string &crash) {
    const Outcome top = cxrtop(crash, {"--json", "--limit", "0", "--session", "3", "--state", "all"});
    EXPECT_EQ(top.status, 0) << top.err;
    std::string shown;
    for (const json &r : jsonLines(top.out))
        if (r["title"] == kAssert) shown = r["state"];
    const Outcome list = runProgram({CXRTRIAGE_BIN, "--list", "--json", crash});
    EXPECT_EQ(list.status, 0) << list.err;
    std::string listed = "open";
    for (const json &r : jsonLines(list.out))
        if (r["title"] == kAssert) listed = r["state"];
    EXPECT_EQ(shown, listed) << top.out << list.out;
    return shown;
}

TEST(CxrTriageKills, ReadersAfterAKilledWriterAnswerAtOnceWithTheLastCommittedState) {
    TempDir dir;
    const std::string crash = dir.file("crash"), db = crash + "/cxrindex.db";
    ASSERT_TRUE(cxr::examples::appendToTree(crash, cxr::examples::buildFrames(1, 3, 1, 9)));
    ASSERT_EQ(cxrindex(crash, {"--quiet"}).status, 0);
    const std::string file = fs::canonical(db).string();

    // The moment of each kill, as the run gets there: at once, once it has
    // the database, its WAL or its WAL index open, or once its WAL has
    // grown (frames of its transaction written), then after a number of
    // looks more at what it holds.
    const unsigned seed =
        std::getenv("CXR_KILL_SEED") ? static_cast<unsigned>(std::atol(std::getenv("CXR_KILL_SEED"))) : 20270103u;
    std::mt19937 rng(seed);
    std::cout << "kill test: seed " << seed << std::endl;
    const std::vector<std::string> targets{"", file, file + "-wal", file + "-shm", "grown"};
    std::string state = readState(crash);
    ASSERT_EQ(state, "open");
    int runs = 0, landed = 0, done = 0;
    for (; landed < 50 && runs < 400; ++runs) {
        const std::string next = state == "open" ? "resolved" : "open";
        const std::vector<std::string> action = next == "resolved" ? std::vector<std::string>{"resolve", "--in", "1.10"}
                                                                   : std::vector<std::string>{"reopen"};
        std::vector<std::string> args{CXRTRIAGE_BIN, "--session", "3", kAssert};
        args.insert(args.end(), action.begin(), action.end());
        args.push_back(crash);
        const std::string &target = targets[std::uniform_int_distribution<std::size_t>(0, targets.size() - 1)(rng)];
        int looks = std::uniform_int_distribution<int>(0, 40)(rng);

        Program run(args);
        ASSERT_TRUE(run.started());
        const long long walBefore = sizeOf(file + "-wal");
        bool reached = target.empty();
        while (!ended(run.pid())) {
            reached = reached || (target == "grown" ? sizeOf(file + "-wal") > std::max(walBefore, 32LL)
                                                    : holds(run.pid(), target));
            if (reached && looks-- <= 0) {
                kill(run.pid(), SIGKILL);
                break;
            }
        }
        const Outcome o = run.finish();
        if (o.status == 128 + SIGKILL) {
            ++landed;
        } else {
            ASSERT_EQ(o.status, 0) << "run " << runs << ": " << o.err;
        }
        // The action is done or not, never half: the row is in the state
        // before it or in its new one.
        const std::string now = readState(crash);
        ASSERT_FALSE(::testing::Test::HasFailure()) << "run " << runs;
        if (o.status == 0) {
            EXPECT_EQ(now, next) << "run " << runs;
        } else {
            EXPECT_TRUE(now == state || now == next) << "run " << runs << ": " << now;
        }
        done += o.status != 0 && now == next;
        state = now;
    }
    std::cout << "kill test: " << landed << " of " << runs << " runs killed, " << done
              << " of the kills after the action's commit" << std::endl;
    EXPECT_EQ(landed, 50);
    // Kills landed on both sides of the commit.
    EXPECT_GT(done, 0);
    EXPECT_LT(done, landed);
}

}  // namespace
