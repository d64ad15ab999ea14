// The index's frame scanner against logs laid out by hand: whole frames,
// the faults that end a file, and frames across the read buffer's end.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ingest/frame_scanner.h"
#include "support/log_test_util.h"

namespace {

using cxr::test::Bytes;
using cxr::test::cat;
using cxr::test::frame;
using cxr::test::payload;

struct Scan {
    std::vector<int64_t> offsets;  // of the whole frames
    std::vector<uint32_t> counts;
    cxr::index::ScanStep end;
    int64_t endOffset;
};

Scan scan(const Bytes &bytes, int64_t start = 0, int64_t stop = -1) {
    cxr::test::TempDir dir;
    const std::string path = dir.file("log.bin");
    cxr::test::writeFile(path, bytes);
    const int fd = open(path.c_str(), O_RDONLY);
    cxr::index::FrameScanner scanner(fd, start, stop < 0 ? static_cast<int64_t>(bytes.size()) : stop);
    Scan s;
    cxr::index::ScannedFrame f;
    while ((s.end = scanner.next(f)) == cxr::index::ScanStep::Frame) {
        s.offsets.push_back(f.offset);
        s.counts.push_back(f.ninst);
    }
    s.endOffset = f.offset;
    close(fd);
    return s;
}

TEST(FrameScanner, EndsEachLogAsItsBytesSay) {
    const Bytes a = frame(3, payload(40, 1)), b = frame(5, payload(512, 2)), empty = frame(1, {});
    using cxr::index::ScanStep;
    struct Case {
        const char *what;
        Bytes bytes;
        std::size_t frames;
        ScanStep end;
        int64_t endOffset;
    } cases[] = {
        {"empty log", {}, 0, ScanStep::End, 0},
        {"whole frames", cat({a, b, empty}), 3, ScanStep::End, 52 + 524 + 12},
        {"header cut short", cat({a, Bytes(a.begin(), a.begin() + 7)}), 1, ScanStep::CutShort, 52},
        {"payload cut short", cat({a, Bytes(b.begin(), b.end() - 1)}), 1, ScanStep::CutShort, 52},
        {"wrong tag", cat({a, frame(1, payload(8, 3), 0x1234), a}), 1, ScanStep::BadHeader, 52},
        {"length over 512", cat({a, frame(1, payload(513, 3)), a}), 1, ScanStep::BadHeader, 52},
        {"bad header near the end", cat({a, frame(1, payload(4, 3), 0x1234)}), 1, ScanStep::BadHeader, 52},
    };
    for (const Case &c : cases) {
        const Scan s = scan(c.bytes);
        EXPECT_EQ(s.offsets.size(), c.frames) << c.what;
        EXPECT_EQ(s.end, c.end) << c.what;
        EXPECT_EQ(s.endOffset, c.endOffset) << c.what;
    }
}

TEST(FrameScanner, ReadsFromAnOffsetUpToTheLengthSeen) {
    const Bytes a = frame(3, payload(40, 1));
    const Bytes log = cat({a, a, a, a});
    const Scan s = scan(log, 52, 3 * 52 + 20);  // the last frame came after the length was taken
    EXPECT_EQ(s.offsets, (std::vector<int64_t>{52, 104}));
    EXPECT_EQ(s.end, cxr::index::ScanStep::CutShort);
}

TEST(FrameScanner, FramesAcrossTheBufferEndReadWhole) {
    // Frames of every payload length, more than a read buffer's worth.
    Bytes log;
    std::vector<int64_t> offsets;
    for (unsigned i = 0; log.size() < (std::size_t{3} << 20); ++i) {
        offsets.push_back(static_cast<int64_t>(log.size()));
        const Bytes f = frame(i, payload(i % 513, i));
        log.insert(log.end(), f.begin(), f.end());
    }
    const Scan s = scan(log);
    EXPECT_EQ(s.offsets, offsets);
    EXPECT_EQ(s.end, cxr::index::ScanStep::End);
    for (std::size_t i = 0; i < s.counts.size(); ++i) ASSERT_EQ(s.counts[i], i);
}

}  // namespace
