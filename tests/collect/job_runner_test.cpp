// What the collector takes from the programs it runs: the worse of two
// statuses and the last line a program printed; and that a program it
// runs dies with it.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collect/child_process.h"
#include "collect/job_runner.h"
#include "support/temp_dir.h"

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

TEST(ChildProcess, WritesStandardOutputToAFileOfAtMostItsLimit) {
    cxr::test::TempDir dir;
    const std::string file = dir.file("out");
    const auto r = cxr::collect::runProgram("/usr/bin/printf", {"0123456789"}, {file, 4});
    EXPECT_NE(r.status, 0);  // printf's write past the limit failed, and it said so
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.out, "");
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0123");
    // A link in its place is not followed.
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    const auto refused = cxr::collect::runProgram("/bin/echo", {"x"}, {link, 100});
    EXPECT_EQ(refused.status, 127);
    EXPECT_EQ(refused.err.rfind(link + ": ", 0), 0u) << refused.err;
    EXPECT_EQ(cxr::collect::findCommand("sh").empty(), false);
    EXPECT_EQ(cxr::collect::findCommand("./x"), "./x");
    EXPECT_EQ(cxr::collect::findCommand("no-such-command-here"), "");
}

TEST(ChildProcess, AProgramDiesWithTheCollectorKilledAlone) {
    // A program whose collector is gone becomes this test's, which can
    // then wait for it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    cxr::test::TempDir dir;
    const std::string started = dir.file("started"), release = dir.file("release");
    ASSERT_EQ(mkfifo(started.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
    // Held open both ways, so that no open of the program's waits.
    const int startedFd = open(started.c_str(), O_RDWR | O_CLOEXEC);
    const int releaseFd = open(release.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(startedFd, 0);
    ASSERT_GE(releaseFd, 0);

    // The collector: runs a program that says its pid, then waits to be
    // let go and ends by itself.
    const pid_t collector = fork();
    ASSERT_GE(collector, 0);
    if (collector == 0) {
        cxr::collect::runProgram("/bin/sh", {"-c", "echo $$ > " + started + "; read x < " + release + "; exit 3"});
        // Only when the program could not even start.
        (void)!write(startedFd, "0\n", 2);
        _exit(0);
    }
    std::string said;
    for (char c = 0; c != '\n';) {
        ASSERT_EQ(read(startedFd, &c, 1), 1);
        said += c;
    }
    const pid_t program = std::stoi(said);
    ASSERT_GT(program, 0) << "the program did not start";

    // kill PID: the collector alone, not its process group.
    ASSERT_EQ(kill(collector, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(collector, &status, 0), collector);
    // A program that outlived it would now end by itself, with status 3.
    ASSERT_EQ(write(releaseFd, "x\n", 2), 2);
    ASSERT_EQ(waitpid(program, &status, 0), program);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the program's wait status: " << status;
    close(startedFd);
    close(releaseFd);
}

TEST(ChildProcess, TheLastLineSkipsEmptyLines) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"\n\n", ""}, {"a", "a"}, {"a\nb\n\n", "b"}, {"a\n", "a"}};
    for (const auto &[text, line] : cases) EXPECT_EQ(cxr::collect::lastLine(text), line) << text;
}

}  // namespace
