// The programs under a limit of virtual memory (ulimit -v): whatever the
// limit, a run either does its work or ends with one line saying it ran
// out of memory and naming what it was reading, status 1; never an abort.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/index_tree.h"

namespace fs = std::filesystem;
using namespace cxr::test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The limits tried, in MiB: from too little to load the program's
// libraries to enough for its work.
constexpr int kFirstLimit = 16, kLastLimit = 96, kStep = 2;

struct LimitRuns {
    int outOfMemory = 0;  // runs that said so
    int done = 0;         // runs that did the work
};

// Runs argv under every limit; each run must load nothing (the loader
// cannot map the libraries), do the work (status 0), or end with the one
// line; before is run first each time (to start from the same state).
LimitRuns underEveryLimit(
    const std::vector<std::string> &argv, const std::string &program, const std::string &what,
    const std::function<void()> &before = [] {}) {
    LimitRuns runs;
    for (int mib = kFirstLimit; mib <= kLastLimit; mib += kStep) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        before();
        const ProgramRun r = runProgram(argv, ProgramOptions().mappingAtMost(rlim_t(mib) << 20));
        if (r.status == 127 && r.err.find("error while loading shared libraries") != std::string::npos) continue;
        if (r.status == 0) {
            ++runs.done;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        // One line, the program's, naming what it read.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.err.rfind(program + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
        ++runs.outOfMemory;
    }
    return runs;
}

class OutOfMemory : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ASSERT_TRUE(cxr::examples::appendToTree(crash(), manyBuilds(600)));
        ASSERT_EQ(cxrindex(crash(), {"--quiet"}).status, 0);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (kAddressSanitizer)
            GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: a limit of virtual memory stops it "
                            "before main";
    }
    static std::string crash() { return dir_->file("crash"); }
    static TempDir *dir_;
};

TempDir *OutOfMemory::dir_ = nullptr;

TEST_F(OutOfMemory, CxrindexSaysSoInOneLine) {
    const std::string db = dir_->file("limited.db");
    const LimitRuns runs = underEveryLimit({CXRINDEX_BIN, "--quiet", "--db", db, crash()}, "cxrindex", db, [&] {
        for (const char *end : {"", "-wal", "-shm"}) fs::remove(db + end);
    });
    EXPECT_GT(runs.outOfMemory, 0);
    EXPECT_GT(runs.done, 0);
}

TEST_F(OutOfMemory, CxrtopJsonOfEveryRowSaysSoInOneLine) {
    const LimitRuns runs =
        underEveryLimit({CXRTOP_BIN, "--json", "--limit", "0", crash()}, "cxrtop", crash() + "/cxrindex.db");
    EXPECT_GT(runs.outOfMemory, 0);
    EXPECT_GT(runs.done, 0);
}

TEST_F(OutOfMemory, CxrtopSiteSaysSoInOneLine) {
    const std::string site = dir_->file("site");
    const LimitRuns runs = underEveryLimit({CXRTOP_BIN, "--html", site, crash()}, "cxrtop", crash() + "/cxrindex.db",
                                           [&] { fs::remove_all(site); });
    EXPECT_GT(runs.outOfMemory, 0);
    EXPECT_GT(runs.done, 0);
}

}  // namespace
