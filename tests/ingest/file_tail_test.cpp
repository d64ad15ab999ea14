// The tail of a file's indexed frames: the last frames that hold at least
// kTailBytes, found again where they were read, and anything else (a byte
// changed, a tail that does not end on a frame boundary, values from a
// damaged index) taken as a change, never trusted.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cxr_cxx/frame_reader.h"
#include "ingest/file_tail.h"
#include "support/refiled_tree.h"
#include "support/temp_dir.h"

namespace {

using cxr::index::checkTail;
using cxr::index::FileTail;
using cxr::index::kTailBytes;
using cxr::index::TailCheck;
using cxr::index::TailWindow;

class FileTailTest : public ::testing::Test {
protected:
    cxr::test::TempDir dir;
    std::string path = dir.file("log.bin");
    std::string bytes;
    std::vector<int64_t> starts;  // of each frame

    void SetUp() override {
        // Frames of several sizes, well over a tail's worth.
        for (int copy = 0; copy < 8; ++copy)
            for (const cxr::examples::SampleFrame &f : cxr::examples::buildFrames(1, 3, 1, 2, copy % 3)) {
                starts.push_back(static_cast<int64_t>(bytes.size()));
                bytes += cxr::test::packedFrame(f);
            }
        ASSERT_GT(static_cast<int64_t>(bytes.size()), 3 * kTailBytes);
        cxr::test::overwrite(path, bytes);
    }

    // The tail of the file's frames up to end (a frame boundary), as the
    // indexer keeps it after reading them all.
    std::optional<FileTail> tailUpTo(int64_t end) {
        TailWindow w;
        cxr::FrameReader reader = cxr::FrameReader::ofBytes(std::string_view(bytes).substr(0, end));
        cxr::Frame frame;
        while (reader.next(frame) == cxr::Step::Frame) w.add(frame);
        return w.tail();
    }

    TailCheck check(int64_t end, const FileTail &tail, TailWindow &window) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        const TailCheck r = checkTail(fd, end, tail, window);
        close(fd);
        return r;
    }
};

TEST_F(FileTailTest, HoldsTheLastFramesOfATailsWorthAndIsFoundAgain) {
    const int64_t end = static_cast<int64_t>(bytes.size());
    const std::optional<FileTail> tail = tailUpTo(end);
    ASSERT_TRUE(tail);
    // It starts at a frame, holds at least a tail's worth, and no later
    // frame start would.
    const auto at = std::find(starts.begin(), starts.end(), tail->offset);
    ASSERT_NE(at, starts.end());
    EXPECT_GE(end - tail->offset, kTailBytes);
    EXPECT_LT(end - *(at + 1), kTailBytes);

    TailWindow window;
    EXPECT_EQ(check(end, *tail, window), TailCheck::Holds);
    EXPECT_EQ(window.tail(), tail);

    // A file of less than a tail's worth: every frame.
    EXPECT_EQ(tailUpTo(starts[3])->offset, 0);

    // Read on from a tail found again, the window gives the tail a read
    // of the whole file gives.
    const int64_t mid = starts[starts.size() / 2];
    const std::optional<FileTail> midTail = tailUpTo(mid);
    ASSERT_TRUE(midTail);
    ASSERT_EQ(check(mid, *midTail, window), TailCheck::Holds);
    cxr::FrameReader rest = cxr::FrameReader::ofBytes(std::string_view(bytes).substr(mid));
    cxr::Frame frame;
    while (rest.next(frame) == cxr::Step::Frame) {
        frame.offset += mid;
        window.add(frame);
    }
    EXPECT_EQ(window.tail(), tail);
}

TEST_F(FileTailTest, AnythingButTheSameBytesWhereTheyWereIsAChange) {
    const int64_t end = static_cast<int64_t>(bytes.size());
    const FileTail tail = *tailUpTo(end);
    const struct Case {
        const char *what;
        int64_t end;
        FileTail tail;
        int64_t flip = -1;  // a byte of the file changed first
    } cases[] = {
        {"a byte of the last frame changed", end, tail, end - 1},
        {"a byte of the first frame of the tail changed", end, tail, tail.offset + 20},
        {"another digest", end, {tail.offset, tail.digest + 1}},
        {"a start that is no frame's", end, {tail.offset + 1, tail.digest}},
        {"an end inside a frame", end - 1, tail},
        {"an end past the file's", end + 100, tail},
        {"a start before the file", end, {-1, tail.digest}},
        {"a start at the end", end, {end, tail.digest}},
        {"longer than a tail ever is", end, {0, tail.digest}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string changed = bytes;
        if (c.flip >= 0) changed[static_cast<std::size_t>(c.flip)] ^= 0x40;
        cxr::test::overwrite(path, changed);
        TailWindow window;
        EXPECT_EQ(check(c.end, c.tail, window), TailCheck::Changed);
        EXPECT_EQ(window.tail(), std::nullopt);
    }
}

TEST_F(FileTailTest, AReadThatFailsIsNoChange) {
    const int64_t end = static_cast<int64_t>(bytes.size());
    const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // pread fails: EISDIR
    ASSERT_GE(fd, 0);
    TailWindow window;
    EXPECT_EQ(checkTail(fd, end, *tailUpTo(end), window), TailCheck::ReadError);
    EXPECT_EQ(errno, EISDIR);
    close(fd);
}

}  // namespace
