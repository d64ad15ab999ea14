// The test server itself: run by an unprivileged user, and gone with its
// folder when the program that started it dies, even by SIGKILL.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/pg_server.h"

using cxr::test::PgServer;
namespace fs = std::filesystem;

namespace {

bool processExists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// The real user id of process PID, from /proc.
long processUid(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "Uid:") {
            long uid = -1;
            in >> uid;
            return uid;
        }
        in.ignore(4096, '\n');
    }
    return -1;
}

}  // namespace

TEST(PgServer, RunsUnprivilegedAndAnswers) {
    PgServer &server = PgServer::shared();
    ASSERT_TRUE(server.running());
    EXPECT_NE(processUid(server.pid()), 0);
    EXPECT_EQ(server.psql("postgres", "SELECT 6 * 7"), "42\n");
    const std::string db = server.createDatabase();
    EXPECT_EQ(server.psql(db, "SELECT current_database()"), db + "\n");
}

TEST(PgServer, KeepsDataAcrossRestarts) {
    PgServer server;
    const std::string db = server.createDatabase();
    server.psql(db, "CREATE TABLE t AS SELECT 5 AS v");
    const pid_t first = server.pid();
    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_FALSE(processExists(first));
    EXPECT_THROW(server.psql(db, "SELECT 1"), std::runtime_error);
    server.start();
    EXPECT_EQ(server.psql(db, "SELECT v FROM t"), "5\n");
}

TEST(PgServer, DiesWithItsProgram) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the server must not hold it open
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        try {
            auto *server = new PgServer;  // never destroyed: the program is killed
            const std::string line = std::to_string(server->pid()) + " " + server->dir() + "\n";
            if (write(fds[1], line.data(), line.size()) < 0) _exit(1);
        } catch (...) {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    close(fds[1]);
    std::string line;
    char buf[512];
    // One line; the child stays alive, holding its end.
    for (ssize_t n; line.find('\n') == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0;)
        line.append(buf, n);
    close(fds[0]);
    ASSERT_FALSE(line.empty()) << "the child did not start a server";
    const pid_t postmaster = std::stoi(line);
    const std::string dir = line.substr(line.find(' ') + 1, line.size() - line.find(' ') - 2);
    ASSERT_TRUE(processExists(postmaster));
    ASSERT_TRUE(fs::exists(dir));

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((processExists(postmaster) || fs::exists(dir)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(processExists(postmaster)) << "the server outlived its program";
    EXPECT_FALSE(fs::exists(dir)) << dir << " was left behind";
}
