#include "support/kill_loop.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace cxr::test {

void runKillLoop(const KillLoop &loop) {
    std::mt19937 rng(loop.seed);
    std::cout << "kill test: seed " << loop.seed << ", a whole run takes " << loop.wholeRunUs << " us" << std::endl;
    // A run that finished before its kill leaves less to do: the work
    // grows, and the next kill comes sooner.
    long longest = loop.wholeRunUs;
    int landed = 0;
    for (int run = 0; run < loop.kills; ++run) {
        Program program = loop.start();
        ASSERT_TRUE(program.started());
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(0, longest)(rng)));
        ::kill(program.pid(), SIGKILL);
        const int status = program.finish().status;
        if (status == 128 + SIGKILL) {
            ++landed;
        } else {
            ASSERT_EQ(status, 0) << "run " << run;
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
