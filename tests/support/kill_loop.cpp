#include "support/kill_loop.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace cxr::test {

void runKillLoop(const KillLoop &loop) {
    std::mt19937 rng(loop.seed);
    std::cout << "kill test: seed " << loop.seed << ", a whole run takes " << loop.wholeRunUs << " us"
              << std::endl;
    // A run that finished before its kill leaves less to do: the work
    // grows, and the next kill comes sooner.
    long longest = loop.wholeRunUs;
    int landed = 0;
    for (int run = 0; run < loop.kills; ++run) {
        const pid_t pid = loop.start();
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(0, longest)(rng)));
        ::kill(pid, SIGKILL);
        int ws = 0;
        ASSERT_EQ(waitpid(pid, &ws, 0), pid);
        if (WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL) {
            ++landed;
        } else {
            ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "run " << run << ": wait status " << ws;
            loop.grow();
            if (::testing::Test::HasFatalFailure()) return;
            longest = std::max(longest * 2 / 3, 1000L);
        }
        if (loop.check) {
            loop.check(run);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    std::cout << "kill test: " << landed << " of " << loop.kills << " kills landed during a run" << std::endl;
    EXPECT_GT(landed, 0);
}

}  // namespace cxr::test
