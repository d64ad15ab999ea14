// The lock of a crash directory: one holder at a time, let go with its
// holder, a wait that gives up naming the holder, a lock file that is
// never a link or a fifo, and the holder's text read as hostile.
#include "tree/directory_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using cxr::tree::DirectoryLock;

constexpr cxr::tree::LockKind kKind{"tool.lock", "tool", "working in it"};
constexpr cxr::tree::LockKind kOther{"other.lock", "other", "working in it"};

std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DirectoryLock, HasOneHolderAtATimeAndNamesIt) {
    cxr::test::TempDir dir;
    const std::string self = std::to_string(getpid());
    std::string why;
    {
        std::optional<DirectoryLock> first = DirectoryLock::acquire(dir.path(), kKind, 0, why);
        ASSERT_TRUE(first) << why;
        EXPECT_EQ(contents(dir.file("tool.lock")), self + "\n");
        // Another open of the lock file, as another run makes it.
        EXPECT_FALSE(DirectoryLock::acquire(dir.path(), kKind, 0, why));
        EXPECT_EQ(why, "another tool (pid " + self + ") is working in it; gave up after 0 s");
        // A lock of another kind is another file.
        EXPECT_TRUE(DirectoryLock::acquire(dir.path(), kOther, 0, why)) << why;
        std::optional<DirectoryLock> moved(std::move(first));
        EXPECT_FALSE(DirectoryLock::acquire(dir.path(), kKind, 0, why));
    }
    // Let go, and emptied: the file names no one who no longer holds it.
    EXPECT_EQ(contents(dir.file("tool.lock")), "");
    EXPECT_TRUE(DirectoryLock::acquire(dir.path(), kKind, 0, why)) << why;
}

TEST(DirectoryLock, AHolderThatNamesNoOneIsRefusedWithoutAPid) {
    cxr::test::TempDir dir;
    std::string why;
    std::optional<DirectoryLock> held = DirectoryLock::acquire(dir.path(), kKind, 0, why);
    ASSERT_TRUE(held) << why;
    // The holder's text overwritten by someone else: nothing of it is shown.
    std::ofstream(dir.file("tool.lock"), std::ios::trunc) << "\x1b[2Jnot a pid\n";
    EXPECT_FALSE(DirectoryLock::acquire(dir.path(), kKind, 0, why));
    EXPECT_EQ(why, "another tool is working in it; gave up after 0 s");
}

TEST(DirectoryLock, RefusesALockFileThatCannotBeUsed) {
    cxr::test::TempDir dir;
    const std::string missing = dir.file("missing");
    const std::string linked = dir.file("linked");
    const std::string fifo = dir.file("fifo");
    std::filesystem::create_directories(linked);
    std::filesystem::create_directories(fifo);
    std::filesystem::create_symlink(dir.file("elsewhere"), linked + "/tool.lock");
    ASSERT_EQ(mkfifo((fifo + "/tool.lock").c_str(), 0644), 0);
    const struct {
        std::string crashDir, why;
    } cases[] = {
        {missing, missing + "/tool.lock: No such file or directory"},
        {linked, linked + "/tool.lock: is a symbolic link"},
        {fifo, fifo + "/tool.lock: not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.crashDir);
        std::string why;
        EXPECT_FALSE(DirectoryLock::acquire(c.crashDir, kKind, 0, why));
        EXPECT_EQ(why, c.why);
    }
    // Nothing made through the link.
    EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
}

TEST(DirectoryLock, ReadsTheHoldersPidStrictly) {
    const struct {
        std::string text;
        std::optional<long> pid;
    } cases[] = {
        {"812\n", 812},
        {"2147483647\n", 2147483647},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"812", std::nullopt},           // no line end: cut short
        {"0\n", std::nullopt},           // no process
        {"-5\n", std::nullopt},          // a sign
        {" 812\n", std::nullopt},        // space
        {"812\n\n", std::nullopt},       // more than one line
        {"2147483648\n", std::nullopt},  // above any pid
        {std::string(25, '9') + "\n", std::nullopt},
        {std::string("81\0"
                     "2\n",
                     5),
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cxr::tree::lockHolder(c.text), c.pid);
    }
}

}  // namespace
