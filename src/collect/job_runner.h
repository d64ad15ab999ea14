// One job of the collector: under the crash directory's lock, cxrsplit
// over the job's crash log into the crash directory, then, when the job
// has usage, cxrusage import of its usage file or of its usage command's
// output, then cxrindex over the directory with the job's options; the
// outcome in one line. A failed import is the job's failure, with its
// message, and the crashes are indexed all the same: their counts never
// wait on the usage.
//
// Part of cxr_collect, the collector's library. Not installed.
#pragma once

#include <string>

#include "collect/collect_config.h"
#include "tree/directory_lock.h"

namespace cxr::collect {

// The collector's lock of a crash directory (tree/directory_lock.h): two
// collectors never work in one; cxrsplit, run by it, takes a lock of its
// own.
inline constexpr char kLockFileName[] = "cxrcollect.lock";
inline constexpr tree::LockKind kCollectLock{kLockFileName, "cxrcollect", "collecting it"};

// The file in the crash directory that a job's usage command writes and
// cxrusage then imports; kept until the next run, so that a line a message
// names can be looked at. At most kUsageOutputMax bytes: one more than
// cxrusage reads, so that a longer output is refused by it.
inline constexpr char kUsageOutputName[] = "cxrcollect.usage";
inline constexpr unsigned long long kUsageOutputMax = (64ULL << 20) + 1;

// What every job of a run shares.
struct RunSettings {
    std::string splitProgram;  // the path of cxrsplit
    std::string indexProgram;  // the path of cxrindex
    std::string usageProgram;  // the path of cxrusage (needed by the jobs with usage)
    int waitSeconds = 60;      // for the directory's lock, cxrsplit's and cxrindex's
};

// The exit statuses, as the programs have them (cli/program.h): 0, 2 for
// damage met, 1 for a failure.
struct JobOutcome {
    int status = 0;
    std::string line;  // "<crash dir>: ...", without the program's name
};

JobOutcome runJob(const Job &job, const RunSettings &settings);

// The worse of two exit statuses: a failure (1) over damage (2) over
// success (0).
int worseStatus(int a, int b);

}  // namespace cxr::collect
