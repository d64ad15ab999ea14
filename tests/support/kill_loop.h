// Runs of a program killed at random moments: the loop behind the tests
// that a kill at any moment loses and doubles nothing.
#pragma once

#include <functional>

#include "support/program_run.h"

namespace cxr::test {

struct KillLoop {
    unsigned seed;                   // of the kill times; printed, so that a failure can be replayed
    int kills;                       // how many runs to start and kill
    long wholeRunUs;                 // how long one whole run takes here
    std::function<Program()> start;  // starts one run
    // After a run that finished before its kill: gives the next runs more
    // to do.
    std::function<void()> grow;
    // After each run, with its number from 0; may be left empty.
    std::function<void(int run)> check = {};
};

// Starts loop.kills runs one after another and kills each (SIGKILL) after
// a random time up to the longest a run took so far. A run that finished
// first must have exited with status 0; then the work grows and later
// kills come sooner. Expects at least one kill to land during a run.
// Returns early with a fatal failure when a run or a hook fails; callers
// check HasFatalFailure() before they go on.
void runKillLoop(const KillLoop &loop);

}  // namespace cxr::test
