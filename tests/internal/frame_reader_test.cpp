// The frame reader against logs laid out by hand, through each of its
// sources: whole frames, the faults that end a log, a failed read, frames
// across the read buffer's end and a file's end bound.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cxr_cxx/frame_reader.h"
#include "support/log_test_util.h"

namespace {

using cxr::Step;
using cxr::test::Bytes;
using cxr::test::cat;
using cxr::test::frame;
using cxr::test::payload;

// A buffer size below one largest frame: the reader takes the smallest
// buffer it allows, so frames cross the buffer's end all the time.
constexpr std::size_t kNarrow = 1;

enum class Source {
    File,        // ofFile over a regular file, the default buffer
    NarrowFile,  // ofFile, the smallest buffer
    LogFile,     // openLogFile
    Pipe,        // ofStream over a pipe fed in small pieces, the default buffer
    NarrowPipe,  // ofStream over a pipe, the smallest buffer
    Memory,      // ofBytes
};

struct SourceName {
    Source source;
    const char *name;
} const kSources[] = {
    {Source::File, "file"}, {Source::NarrowFile, "file, narrow buffer"}, {Source::LogFile, "log file"},
    {Source::Pipe, "pipe"}, {Source::NarrowPipe, "pipe, narrow buffer"}, {Source::Memory, "bytes in memory"},
};

struct Scan {
    std::vector<int64_t> offsets;  // of the whole frames
    std::vector<cxr::test::Frame> frames;
    Step end = Step::Frame;
    int64_t endOffset = -1;
    int error = 0;
};

Scan readAll(cxr::FrameReader &reader) {
    Scan s;
    cxr::Frame f;
    while ((s.end = reader.next(f)) == Step::Frame) {
        s.offsets.push_back(f.offset);
        s.frames.push_back({f.ninst, Bytes(f.buf.buf, f.buf.buf + f.buf.buflen)});
    }
    s.endOffset = f.offset;
    s.error = reader.error();
    // The log is done: a further step repeats the last one.
    EXPECT_EQ(reader.next(f), s.end);
    EXPECT_EQ(f.offset, s.endOffset);
    return s;
}

// Writes bytes into a pipe, 100 at a time, from a thread of its own, and
// reads the frames back at the other end.
Scan scanPipe(const Bytes &bytes, std::size_t bufferSize) {
    std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early closes its end
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    std::thread writer([&bytes, out = fds[1]] {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = write(out, bytes.data() + at, std::min<std::size_t>(100, bytes.size() - at));
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        close(out);
    });
    cxr::FrameReader reader = cxr::FrameReader::ofStream(fds[0], bufferSize);
    Scan s = readAll(reader);
    close(fds[0]);
    writer.join();
    return s;
}

// The frames of bytes through source; a file is read from start up to
// stop (its length when stop is negative), the other sources whole.
Scan scan(Source source, const Bytes &bytes, int64_t start = 0, int64_t stop = -1) {
    switch (source) {
        case Source::Pipe:
            return scanPipe(bytes, cxr::FrameReader::kStreamBuffer);
        case Source::NarrowPipe:
            return scanPipe(bytes, kNarrow);
        case Source::Memory: {
            cxr::FrameReader reader =
                cxr::FrameReader::ofBytes(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
            return readAll(reader);
        }
        default:
            break;
    }
    cxr::test::TempDir dir;
    const std::string path = dir.file("log.bin");
    cxr::test::writeFile(path, bytes);
    if (source == Source::LogFile) {
        std::string why;
        const std::unique_ptr<cxr::FrameReader> reader = cxr::openLogFile(path, why);
        if (reader == nullptr) {
            ADD_FAILURE() << "cannot open: " << why;
            return {};
        }
        return readAll(*reader);
    }
    const int fd = open(path.c_str(), O_RDONLY);
    cxr::FrameReader reader =
        cxr::FrameReader::ofFile(fd, start, stop < 0 ? static_cast<int64_t>(bytes.size()) : stop,
                                 source == Source::NarrowFile ? kNarrow : cxr::FrameReader::kFileBuffer);
    Scan s = readAll(reader);
    close(fd);
    return s;
}

TEST(FrameReader, EndsEachLogAsItsBytesSay) {
    const Bytes a = frame(3, payload(40, 1)), b = frame(5, payload(512, 2)), empty = frame(1, {});
    struct Case {
        const char *what;
        Bytes bytes;
        std::size_t frames;
        Step end;
        int64_t endOffset;
    } cases[] = {
        {"empty log", {}, 0, Step::End, 0},
        {"whole frames", cat({a, b, empty}), 3, Step::End, 52 + 524 + 12},
        {"header cut short", cat({a, Bytes(a.begin(), a.begin() + 7)}), 1, Step::CutShort, 52},
        {"payload cut short", cat({a, Bytes(b.begin(), b.end() - 1)}), 1, Step::CutShort, 52},
        {"wrong tag", cat({a, frame(1, payload(8, 3), 0x1234), a}), 1, Step::BadHeader, 52},
        {"length over 512", cat({a, frame(1, payload(513, 3)), a}), 1, Step::BadHeader, 52},
        {"bad header near the end", cat({a, frame(1, payload(4, 3), 0x1234)}), 1, Step::BadHeader, 52},
        {"bad header first", cat({frame(1, payload(4, 3), 0x2317), a}), 0, Step::BadHeader, 0},
    };
    for (const SourceName &src : kSources) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(src.name) + ": " + c.what);
            const Scan s = scan(src.source, c.bytes);
            EXPECT_EQ(s.offsets.size(), c.frames);
            EXPECT_EQ(s.end, c.end);
            EXPECT_EQ(s.endOffset, c.endOffset);
            EXPECT_EQ(s.error, 0);
        }
    }
}

TEST(FrameReader, GivesEachFrameAsWritten) {
    const Bytes log = cat({frame(7, payload(40, 1)), frame(0, {}), frame(0xFFFFFFFFu, payload(512, 9))});
    const std::vector<cxr::test::Frame> expected = {{7, payload(40, 1)}, {0, {}}, {0xFFFFFFFFu, payload(512, 9)}};
    for (const SourceName &src : kSources) {
        SCOPED_TRACE(src.name);
        const Scan s = scan(src.source, log);
        EXPECT_EQ(s.frames, expected);
        EXPECT_EQ(s.offsets, (std::vector<int64_t>{0, 52, 64}));
        EXPECT_EQ(s.end, Step::End);
    }
}

TEST(FrameReader, ReadsFromAnOffsetUpToTheLengthSeen) {
    const Bytes a = frame(3, payload(40, 1));
    const Bytes log = cat({a, a, a, a});
    for (const Source source : {Source::File, Source::NarrowFile}) {
        const Scan s = scan(source, log, 52, 3 * 52 + 20);  // the last frame came after the length was taken
        EXPECT_EQ(s.offsets, (std::vector<int64_t>{52, 104}));
        EXPECT_EQ(s.end, Step::CutShort);
    }
}

TEST(FrameReader, KeepsWithinTheFilesBounds) {
    // Twenty frames of 52 bytes; the narrow buffer (one largest frame, 524
    // bytes) ends inside the frame at 520.
    Bytes log;
    for (unsigned i = 0; i < 20; ++i) log = cat({log, frame(i, payload(40, i))});
    struct Case {
        const char *what;
        int64_t start, stop;
        std::size_t frames;
        Step end;
        int64_t endOffset;
    } cases[] = {
        {"whole file", 0, 1040, 20, Step::End, 1040},
        {"end inside a frame across the buffer's end", 0, 550, 10, Step::CutShort, 520},
        {"end behind a frame across the buffer's end", 0, 572, 11, Step::End, 572},
        {"end one byte short of a frame's end", 0, 571, 10, Step::CutShort, 520},
        {"start at the end", 104, 104, 0, Step::End, 104},
        {"start behind the end", 600, 100, 0, Step::End, 600},
        {"start inside a frame", 10, 1040, 0, Step::BadHeader, 10},
        {"from the middle", 520, 1040, 10, Step::End, 1040},
        {"file shorter than the end taken", 0, 5000, 20, Step::End, 1040},
    };
    for (const Source source : {Source::File, Source::NarrowFile}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(source == Source::File ? "file: " : "narrow: ") + c.what);
            const Scan s = scan(source, log, c.start, c.stop);
            EXPECT_EQ(s.offsets.size(), c.frames);
            if (!s.offsets.empty()) {
                EXPECT_EQ(s.offsets.front(), c.start);
            }
            EXPECT_EQ(s.end, c.end);
            EXPECT_EQ(s.endOffset, c.endOffset);
        }
    }
}

TEST(FrameReader, FramesAcrossTheBufferEndReadWhole) {
    // Frames of every payload length, more than a read buffer's worth.
    Bytes log;
    std::vector<int64_t> offsets;
    for (unsigned i = 0; log.size() < (std::size_t{3} << 20); ++i) {
        offsets.push_back(static_cast<int64_t>(log.size()));
        const Bytes f = frame(i, payload(i % 513, i));
        log.insert(log.end(), f.begin(), f.end());
    }
    for (const SourceName &src : kSources) {
        SCOPED_TRACE(src.name);
        const Scan s = scan(src.source, log);
        EXPECT_EQ(s.offsets, offsets);
        EXPECT_EQ(s.end, Step::End);
        ASSERT_EQ(s.frames.size(), offsets.size());
        for (std::size_t i = 0; i < s.frames.size(); ++i) {
            ASSERT_EQ(s.frames[i].ninst, i);
            ASSERT_EQ(s.frames[i].payload, payload(i % 513, static_cast<unsigned>(i)));
        }
    }
}

// Bytes in memory cannot fail to be read; the sources over a file
// descriptor can.
TEST(FrameReader, TellsAFailedReadWithItsErrno) {
    cxr::test::TempDir dir;
    Bytes log;
    for (unsigned i = 0; i < 20; ++i) log = cat({log, frame(i, payload(40, i))});
    const std::string path = dir.file("log.bin");
    cxr::test::writeFile(path, log);

    enum class Fault { Directory, Closed, ClosedAfterOneFrame };
    struct Case {
        const char *what;
        Fault fault;
        bool stream;
        std::size_t bufferSize;
        std::size_t frames;  // read before the failure
        int64_t offset;
        int error;
    } cases[] = {
        {"file: a directory", Fault::Directory, false, cxr::FrameReader::kFileBuffer, 0, 0, EISDIR},
        {"file: a closed descriptor", Fault::Closed, false, cxr::FrameReader::kFileBuffer, 0, 0, EBADF},
        // The frames already in the buffer come before the failure.
        {"file: closed after a frame", Fault::ClosedAfterOneFrame, false, kNarrow, 10, 520, EBADF},
        {"stream: a directory", Fault::Directory, true, cxr::FrameReader::kStreamBuffer, 0, 0, EISDIR},
        {"stream: a closed descriptor", Fault::Closed, true, cxr::FrameReader::kStreamBuffer, 0, 0, EBADF},
        {"stream: closed after a frame", Fault::ClosedAfterOneFrame, true, kNarrow, 10, 520, EBADF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int fd = open(c.fault == Fault::Directory ? dir.path().c_str() : path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        if (c.fault == Fault::Closed) close(fd);
        cxr::FrameReader reader = c.stream
                                      ? cxr::FrameReader::ofStream(fd, c.bufferSize)
                                      : cxr::FrameReader::ofFile(fd, 0, static_cast<int64_t>(log.size()), c.bufferSize);
        Scan s;
        if (c.fault == Fault::ClosedAfterOneFrame) {
            cxr::Frame first;
            ASSERT_EQ(reader.next(first), Step::Frame);
            close(fd);
            fd = -1;
            s = readAll(reader);
            s.offsets.insert(s.offsets.begin(), first.offset);
        } else {
            s = readAll(reader);
        }
        if (fd >= 0 && c.fault != Fault::Closed) close(fd);
        EXPECT_EQ(s.offsets.size(), c.frames);
        EXPECT_EQ(s.end, Step::ReadError);
        EXPECT_EQ(s.endOffset, c.offset);
        EXPECT_EQ(s.error, c.error);
    }
}

TEST(FrameReader, GivesAStreamsFrameOnceItHasArrived) {
    // A pipe that holds one frame and stays open: the reader must not wait
    // for more. Reads that would wait fail at once instead (EAGAIN).
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    const Bytes a = frame(3, payload(40, 1));
    ASSERT_EQ(write(fds[1], a.data(), a.size()), static_cast<ssize_t>(a.size()));
    cxr::FrameReader reader = cxr::FrameReader::ofStream(fds[0]);
    cxr::Frame f;
    EXPECT_EQ(reader.next(f), Step::Frame);
    EXPECT_EQ(f.ninst, 3u);
    EXPECT_EQ(reader.next(f), Step::ReadError);
    EXPECT_EQ(f.offset, 52);
    EXPECT_EQ(reader.error(), EAGAIN);
    close(fds[0]);
    close(fds[1]);
}

TEST(FrameReader, MovedReaderReadsOn) {
    const Bytes log = cat({frame(1, payload(8, 1)), frame(2, payload(8, 2))});
    for (const SourceName &src : {kSources[0], kSources[5]}) {
        SCOPED_TRACE(src.name);
        cxr::test::TempDir dir;
        const std::string path = dir.file("log.bin");
        cxr::test::writeFile(path, log);
        const int fd = open(path.c_str(), O_RDONLY);
        cxr::FrameReader first =
            src.source == Source::File
                ? cxr::FrameReader::ofFile(fd, 0, static_cast<int64_t>(log.size()))
                : cxr::FrameReader::ofBytes(std::string_view(reinterpret_cast<const char *>(log.data()), log.size()));
        cxr::Frame f;
        ASSERT_EQ(first.next(f), Step::Frame);
        cxr::FrameReader second = std::move(first);
        ASSERT_EQ(second.next(f), Step::Frame);
        EXPECT_EQ(f.offset, 20);
        EXPECT_EQ(f.ninst, 2u);
        EXPECT_EQ(second.next(f), Step::End);
        close(fd);
    }
}

TEST(FrameReader, OpensOnlyALogFileItCanRead) {
    cxr::test::TempDir dir;
    const std::string longName = dir.path() + "/" + std::string(254 - dir.path().size() - 1, 'x');
    struct Case {
        const char *what;
        std::string path;
        std::string why;
    } cases[] = {
        {"missing", dir.file("none.bin"), "No such file or directory"},
        {"a directory", dir.path(), "Is a directory"},
        {"empty path", "", "No such file or directory"},
        {"254 characters", longName, "No such file or directory"},
        {"255 characters", longName + "x", "path is empty or longer than 254 characters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_EQ(cxr::openLogFile(c.path, why), nullptr);
        EXPECT_EQ(why, c.why);
    }
}

}  // namespace
