// The repair of a log left ending in a torn frame (cxr::repairTornTail),
// by path and on an open descriptor: a torn tail is cut, whole logs and
// damaged ones are left alone, and a symbolic link or a fifo at the path
// is never followed nor waited on; and the bounded read of a small
// regular file whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cxr_cxx/files.h"
#include "support/log_test_util.h"

namespace {

using cxr::TailRepair;
using cxr::test::Bytes;
using cxr::test::cat;
using cxr::test::frame;
using cxr::test::payload;

class RepairTornTail : public ::testing::Test {
protected:
    cxr::test::TempDir dir;
    std::string log = dir.file("log.bin");
    const Bytes a = frame(1, payload(40, 1)), b = frame(2, payload(7, 2));
};

TEST_F(RepairTornTail, CutsATornLastFrameAndLeavesWholeAndDamagedLogsAlone) {
    struct Case {
        const char *name;
        Bytes bytes;
        TailRepair result;
        Bytes after;
    } cases[] = {
        {"whole frames", cat({a, b}), TailRepair::Intact, cat({a, b})},
        {"empty", {}, TailRepair::Intact, {}},
        {"torn inside the header", cat({a, Bytes(b.begin(), b.begin() + 5)}), TailRepair::Cut, a},
        {"torn inside the payload", cat({a, Bytes(b.begin(), b.end() - 1)}), TailRepair::Cut, a},
        {"shorter than a header", Bytes(a.begin(), a.begin() + 4), TailRepair::Cut, {}},
        {"a bad header before the end", cat({a, frame(1, payload(3, 3), 0x1111), b}), TailRepair::Damaged,
         cat({a, frame(1, payload(3, 3), 0x1111), b})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cxr::test::writeFile(log, c.bytes);
        EXPECT_EQ(cxr::repairTornTail(log), c.result);
        EXPECT_EQ(cxr::test::readFile(log), c.after);

        // The same on an open descriptor.
        cxr::test::writeFile(log, c.bytes);
        const int fd = open(log.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(cxr::repairTornTail(fd), c.result);
        close(fd);
        EXPECT_EQ(cxr::test::readFile(log), c.after);
    }
    EXPECT_EQ(cxr::repairTornTail(dir.file("missing.bin")), TailRepair::Intact);
}

TEST_F(RepairTornTail, NeverFollowsALinkNorWaitsOnAFifo) {
    // A link to a file shorter than a frame header: followed, its target
    // would be cut to nothing as a torn tail.
    const std::string target = dir.file("elsewhere.txt");
    const Bytes keep{'k', 'e', 'e', 'p'};
    cxr::test::writeFile(target, keep);
    std::filesystem::create_symlink(target, log);
    EXPECT_EQ(cxr::repairTornTail(log), TailRepair::Intact);
    EXPECT_EQ(cxr::test::readFile(target), keep);

    // A fifo without a writer: opened, it would wait for one.
    const std::string fifo = dir.file("fifo.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(cxr::repairTornTail(fifo), TailRepair::Intact);
}

}  // namespace

namespace {

TEST(ReadRegularFile, ReadsUpToItsLimitAndRefusesTheRest) {
    cxr::test::TempDir dir;
    const std::string path = dir.file("f"), link = dir.file("link"), fifo = dir.file("fifo");
    const std::string body(100000, 'x');  // longer than one read
    cxr::test::writeFile(path, Bytes(body.begin(), body.end()));
    std::filesystem::create_symlink(path, link);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::size_t limit;
        bool noFollow;
        cxr::FileRead result;
    } cases[] = {
        {path, body.size(), false, cxr::FileRead::Ok},
        {path, body.size() - 1, false, cxr::FileRead::TooLong},
        {link, body.size(), false, cxr::FileRead::Ok},
        {link, body.size(), true, cxr::FileRead::CannotOpen},
        {fifo, body.size(), false, cxr::FileRead::CannotOpen},
        {dir.path(), body.size(), false, cxr::FileRead::CannotOpen},
        {dir.file("missing"), body.size(), false, cxr::FileRead::CannotOpen},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
        std::string text, why;
        EXPECT_EQ(cxr::readRegularFile(c.path, c.limit, text, why, c.noFollow), c.result);
        if (c.result == cxr::FileRead::Ok) {
            EXPECT_EQ(text, body);
        }
        if (c.result == cxr::FileRead::CannotOpen) {
            EXPECT_NE(why, "");
        }
    }
}

}  // namespace
