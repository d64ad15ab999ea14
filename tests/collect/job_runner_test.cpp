// What the collector takes from the programs it runs: the worse of two
// statuses and the last line a program printed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collect/child_process.h"
#include "collect/job_runner.h"

namespace {

TEST(JobRunner, AFailureIsWorseThanDamageWhichIsWorseThanSuccess) {
    struct Case {
        int a, b, worse;
    };
    const std::vector<Case> cases = {{0, 0, 0}, {0, 2, 2}, {2, 0, 2}, {2, 1, 1}, {1, 2, 1}, {0, 1, 1}, {1, 1, 1}};
    for (const auto &c : cases) EXPECT_EQ(cxr::collect::worseStatus(c.a, c.b), c.worse) << c.a << " " << c.b;
}

TEST(ChildProcess, KeepsBothOutputsAndTheStatus) {
    const auto r = cxr::collect::runProgram("/bin/sh", {"-c", "echo out; echo one >&2; echo two >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "one\ntwo\n");
    EXPECT_EQ(cxr::collect::lastLine(r.err), "two");
    const auto missing = cxr::collect::runProgram("/nonexistent/cxrsplit", {});
    EXPECT_EQ(missing.status, 127);
    EXPECT_EQ(missing.err, "/nonexistent/cxrsplit: No such file or directory\n");
}

TEST(ChildProcess, TheLastLineSkipsEmptyLines) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"\n\n", ""}, {"a", "a"}, {"a\nb\n\n", "b"}, {"a\n", "a"}};
    for (const auto &[text, line] : cases) EXPECT_EQ(cxr::collect::lastLine(text), line) << text;
}

}  // namespace
