// Every program that prints results checks that they reached standard
// output: a full disk is one message on standard error and exit status 1,
// never a silent 0.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

using cxr::test::runProgram;

// Runs argv through the shell with standard output sent to target; the
// shell execs the program, so its status is the program's.
cxr::test::ProgramRun runInto(const std::vector<std::string> &argv, const std::string &target) {
    std::string line = "exec";
    for (const std::string &a : argv) line += " '" + a + "'";
    line += " > " + target;
    return runProgram({"/bin/sh", "-c", line}, cxr::test::ProgramOptions().within(std::chrono::seconds(120)));
}

class StandardOutput : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string log = std::string(CXR_SOURCE_DIR) + "/examples/crash.log";
        ASSERT_EQ(runProgram({CXRSPLIT_BIN, "-c", crashDir, log}).status, 0);
        ASSERT_EQ(runProgram({CXRINDEX_BIN, "--quiet", crashDir}).status, 0);
    }

    cxr::test::TempDir dir{"standard_output_test"};
    std::string crashDir = dir.path() + "/crashes";
    std::string log = std::string(CXR_SOURCE_DIR) + "/examples/crash.log";
};

TEST_F(StandardOutput, FailedWritesAreReportedWithStatusOne) {
    struct Case {
        const char *program;
        std::vector<std::string> argv;
    } cases[] = {
        {"cxrdump", {CXRDUMP_BIN, log}},
        {"cxrdump", {CXRDUMP_BIN, "--json", log}},
        {"cxrtop", {CXRTOP_BIN, crashDir}},
        {"cxrtop", {CXRTOP_BIN, "--limit", "0", "--json", crashDir}},
        {"cxrtop", {CXRTOP_BIN, "--group", "signature", "--csv", crashDir}},
        {"cxrtop", {CXRTOP_BIN, "--gate", "2.0", "--gate-share", "1", crashDir}},
        {"cxrtriage", {CXRTRIAGE_BIN, "--list", crashDir}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argv[1]);
        // The same command line succeeds when its output has room.
        EXPECT_EQ(runInto(c.argv, "/dev/null").status, 0);
        const cxr::test::ProgramRun full = runInto(c.argv, "/dev/full");
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err.rfind(std::string(c.program) + ": cannot write standard output: ", 0), 0u) << full.err;
        EXPECT_EQ(full.err.find('\n'), full.err.size() - 1) << full.err;
    }
}

}  // namespace
