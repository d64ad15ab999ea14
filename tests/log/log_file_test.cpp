// The crash log file: handle set-up, frame format, reading, seeking,
// appending, a stream the caller gives the handle, the handle's states,
// and frames packed in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "log/log_internal.h"
#include "support/log_test_util.h"

using namespace cxr::test;

namespace {

class LogFile : public LogFixture {
protected:
    dp_result_t append(const Bytes &p, uint32_t ninst) {
        cxr_buf_t b = makeBuf(p);
        return cxrlog_appendExceptionRecord(&log, &b, ninst);
    }
    Frame readNext(dp_result_t expect = RESULT_OK) {
        cxr_buf_t b{};
        uint32_t ninst = 0;
        EXPECT_EQ(cxrlog_readExceptionRecord(&log, &b, &ninst), expect);
        return Frame{ninst, Bytes(b.buf, b.buf + (expect == RESULT_OK ? b.buflen : 0))};
    }
};

// ---- set-up -------------------------------------------------------------

TEST(LogCreate, MissingArgumentsAreRefused) {
    cxrlog_t log{};
    EXPECT_EQ(cxrlog_Create(nullptr, &log), RESULT_INVALID);
    EXPECT_EQ(cxrlog_Create("x.bin", nullptr), RESULT_INVALID);
}

TEST(LogCreate, EmptyPathNamesTheDefaultLog) {
    cxrlog_t log;
    std::memset(&log, 0x5A, sizeof log);  // a handle never set up
    ASSERT_EQ(cxrlog_Create("", &log), RESULT_OK);
    EXPECT_STREQ(log.path, "/var/tmp/kelplog.bin");
    EXPECT_EQ(log.fp, nullptr);
    EXPECT_EQ(log.status, CXRLOG_STATUS_NONE);
}

TEST(LogCreate, PathLengthLimit) {
    struct Case {
        std::size_t len;
        dp_result_t expect;
    };
    for (Case c : {Case{1, RESULT_OK}, Case{254, RESULT_OK}, Case{255, RESULT_INVALID}, Case{4096, RESULT_INVALID}}) {
        SCOPED_TRACE(c.len);
        std::string p(c.len, 'p');
        cxrlog_t log;
        std::memset(log.path, '#', sizeof log.path);
        ASSERT_EQ(cxrlog_Create(p.c_str(), &log), c.expect);
        if (c.expect == RESULT_OK) {
            EXPECT_EQ(std::string(log.path), p);
        } else {
            // Refused before anything was copied.
            EXPECT_EQ(log.path[0], '#');
            EXPECT_EQ(log.path[sizeof log.path - 1], '#');
        }
    }
}

TEST(LogCreate, OpensNothing) {
    TempDir dir;
    std::string p = dir.file("never.bin");
    cxrlog_t log;
    ASSERT_EQ(cxrlog_Create(p.c_str(), &log), RESULT_OK);
    EXPECT_FALSE(exists(p));
    EXPECT_EQ(cxrlog_tell(&log), -1);
}

TEST(LogTempDir, WritesVarTmpWhenThereIsRoom) {
    char name[16];
    ASSERT_NE(getTempDir(name, sizeof name), 0);
    EXPECT_STREQ(name, "/var/tmp/");
    ASSERT_NE(getTempDir(name, 10), 0);

    std::memset(name, '#', sizeof name);
    EXPECT_EQ(getTempDir(name, 9), 0);
    EXPECT_EQ(name[0], '#');
    EXPECT_EQ(getTempDir(nullptr, 16), 0);
}

// ---- frame format and reading ------------------------------------------

TEST_F(LogFile, AppendWritesTheFrameByteForByte) {
    ASSERT_EQ(append({0xAA, 0xBB, 0xCC}, 0x01020304u), RESULT_OK);
    cxrlog_close(&log);
    Bytes expect = {0x16, 0x23, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x03, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(readFile(path), expect);
}

TEST_F(LogFile, FramesRoundTripAtEveryPayloadLength) {
    const std::vector<Frame> frames = {
        {1, {}}, {7, payload(1, 1)}, {0xFFFFFFFFu, payload(511, 2)}, {0, payload(512, 3)}};
    for (const Frame &f : frames) ASSERT_EQ(append(f.payload, f.ninst), RESULT_OK);
    cxrlog_close(&log);
    EXPECT_EQ(cxrlog_getfsize(&log), long(4 * 12 + 1 + 511 + 512));

    LogContent content = readLog(path);
    EXPECT_EQ(content.frames, frames);
    EXPECT_EQ(content.end, RESULT_NOT_AVAILABLE);
}

TEST_F(LogFile, WritersRefusePayloadOver512) {
    cxr_buf_t b = makeBuf(payload(512, 1));
    b.buflen = 513;
    EXPECT_EQ(cxrlog_appendExceptionRecord(&log, &b, 1), RESULT_INVALID);
    EXPECT_EQ(cxrlog_appendExceptionRecord(&log, nullptr, 1), RESULT_INVALID);
    EXPECT_EQ(cxrlog_appendExceptionRecord(nullptr, &b, 1), RESULT_INVALID);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(log.status, CXRLOG_STATUS_NONE);
}

TEST_F(LogFile, MissingOrEmptyLogReadsAsItsEnd) {
    readNext(RESULT_NOT_AVAILABLE);
    EXPECT_EQ(log.status, CXRLOG_STATUS_NONE);
    EXPECT_EQ(cxrlog_getfsize(&log), 0);

    writeFile(path, {});
    readNext(RESULT_NOT_AVAILABLE);
    EXPECT_EQ(log.status, CXRLOG_STATUS_READ);
}

// A log is read only as a regular file: a fifo is not waited for, a
// directory or a device is not read; each reads as no log at all.
TEST_F(LogFile, OnlyARegularFileIsReadAsALog) {
    alarm(60);  // an open that blocks on the fifo ends the test
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    readNext(RESULT_NOT_AVAILABLE);
    EXPECT_EQ(log.status, CXRLOG_STATUS_NONE);
    EXPECT_EQ(cxrlog_getfsize(&log), 0);
    EXPECT_EQ(cxrlog_seek(&log, 0), RESULT_NOT_AVAILABLE);
    alarm(0);
    for (const char *special : {"/dev/zero", "/"}) {
        SCOPED_TRACE(special);
        cxrlog_t other;
        ASSERT_EQ(cxrlog_Create(special, &other), RESULT_OK);
        cxr_buf_t b;
        uint32_t ninst = 0;
        EXPECT_EQ(cxrlog_readExceptionRecord(&other, &b, &ninst), RESULT_NOT_AVAILABLE);
        EXPECT_EQ(other.fp, nullptr);
    }
}

TEST_F(LogFile, ReadRefusesMissingArguments) {
    cxr_buf_t b;
    uint32_t n;
    EXPECT_EQ(cxrlog_readExceptionRecord(nullptr, &b, &n), RESULT_INVALID);
    EXPECT_EQ(cxrlog_readExceptionRecord(&log, nullptr, &n), RESULT_INVALID);
    EXPECT_EQ(cxrlog_readExceptionRecord(&log, &b, nullptr), RESULT_INVALID);
    EXPECT_EQ(log.status, CXRLOG_STATUS_NONE);
}

TEST_F(LogFile, DamagedLogs) {
    const Bytes a = frame(3, payload(20, 1));
    const Bytes b = frame(4, payload(30, 2));
    Bytes overlong = frame(5, payload(513, 3));
    struct Case {
        const char *name;
        Bytes file;
        dp_result_t end;
        bool atEof;  // the stream stands at the end of the file afterwards
    };
    const Case cases[] = {
        {"cut inside the header", cat({a, Bytes(b.begin(), b.begin() + 5)}), RESULT_NOT_AVAILABLE, true},
        {"cut inside the payload", cat({a, Bytes(b.begin(), b.end() - 1)}), RESULT_NOT_AVAILABLE, true},
        {"wrong tag before the end", cat({a, frame(1, payload(8, 4), 0x2317), b}), RESULT_FAILED, false},
        {"wrong tag in the last 12 bytes", cat({a, frame(1, {}, 0x1623)}), RESULT_FAILED, false},
        {"length over 512 before the end", cat({a, overlong}), RESULT_FAILED, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.file);
        cxrlog_close(&log);
        EXPECT_EQ(readNext(), (Frame{3, payload(20, 1)}));
        readNext(c.end);
        EXPECT_EQ(log.status, CXRLOG_STATUS_READ);
        if (c.atEof) {
            EXPECT_EQ(cxrlog_tell(&log), long(c.file.size()));
        }
    }
}

TEST_F(LogFile, ReaderStoresCountAndLengthOfARefusedHeader) {
    writeFile(path, cat({frame(9, payload(513, 1)), Bytes(4, 0)}));
    cxr_buf_t b{};
    uint32_t ninst = 0;
    EXPECT_EQ(cxrlog_readExceptionRecord(&log, &b, &ninst), RESULT_FAILED);
    EXPECT_EQ(ninst, 9u);
    EXPECT_EQ(b.buflen, 513u);
}

// ---- seeking --------------------------------------------------------------

TEST_F(LogFile, SeekChecksTheFrameHeaderAndRestores) {
    const Bytes a = frame(1, payload(10, 1));
    const Bytes b = frame(2, payload(513 - 13, 2));
    const Bytes c = frame(3, {});
    const Bytes file = cat({a, b, c, frame(4, payload(600, 4))});  // last: length 600
    const long la = long(a.size()), lb = long(b.size()), lc = long(c.size());
    const long size = long(file.size());
    writeFile(path, file);

    struct Case {
        const char *name;
        long offset;
        dp_result_t expect;
        long tellAfter;  // for a failure that restores: -1, or the old position
    };
    const long kRestored = -2;
    const Case cases[] = {
        {"first frame", 0, RESULT_OK, 0},
        {"second frame", la, RESULT_OK, la},
        {"empty frame", la + lb, RESULT_OK, la + lb},
        {"middle of a frame", 5, RESULT_FAILED, kRestored},
        {"length over 512", la + lb + lc, RESULT_FAILED, kRestored},
        {"negative offset", -1, RESULT_INVALID, kRestored},
        {"exact end", size, RESULT_NOT_AVAILABLE, size},
        {"past the end", size + 100, RESULT_NOT_AVAILABLE, size + 100},
        {"inside the last 12 bytes", size - 4, RESULT_NOT_AVAILABLE, size},
    };
    // From a closed handle (old position 0: a failure closes it) and from
    // a stream that stands behind the first frame (a failure goes back).
    for (bool fromFirstFrame : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fromFirstFrame ? ", after a read" : ""));
            cxrlog_close(&log);
            if (fromFirstFrame) readNext();
            EXPECT_EQ(cxrlog_seek(&log, c.offset), c.expect);
            if (c.tellAfter == kRestored && !fromFirstFrame) {
                EXPECT_EQ(log.status, CXRLOG_STATUS_NONE);
                EXPECT_EQ(log.fp, nullptr);
                continue;
            }
            EXPECT_EQ(log.status, CXRLOG_STATUS_READ);
            EXPECT_EQ(cxrlog_tell(&log), c.tellAfter == kRestored ? la : c.tellAfter);
        }
    }

    // A successful seek leaves the frame for the next read.
    cxrlog_close(&log);
    ASSERT_EQ(cxrlog_seek(&log, la), RESULT_OK);
    EXPECT_EQ(readNext(), (Frame{2, payload(500, 2)}));
    EXPECT_EQ(readNext(), (Frame{3, {}}));
}

TEST_F(LogFile, SeekAtPositionZeroClosesOnFailure) {
    writeFile(path, cat({frame(1, payload(10, 1)), frame(2, payload(10, 2))}));
    ASSERT_EQ(cxrlog_seek(&log, 0), RESULT_OK);
    EXPECT_EQ(cxrlog_seek(&log, 3), RESULT_FAILED);
    EXPECT_EQ(log.status, CXRLOG_STATUS_NONE);
    EXPECT_EQ(log.fp, nullptr);
}

TEST_F(LogFile, SeekOnMissingFileAndNullHandle) {
    EXPECT_EQ(cxrlog_seek(nullptr, 0), RESULT_INVALID);
    EXPECT_EQ(cxrlog_seek(&log, 0), RESULT_NOT_AVAILABLE);
    EXPECT_EQ(log.status, CXRLOG_STATUS_NONE);
    EXPECT_EQ(log.fp, nullptr);
}

TEST_F(LogFile, SeekAfterAppendReadsTheFileAsWritten) {
    ASSERT_EQ(append(payload(10, 1), 1), RESULT_OK);
    ASSERT_EQ(append(payload(10, 2), 2), RESULT_OK);
    ASSERT_EQ(log.status, CXRLOG_STATUS_WRITE);
    ASSERT_EQ(cxrlog_seek(&log, 22), RESULT_OK);
    EXPECT_EQ(log.status, CXRLOG_STATUS_READ);
    EXPECT_EQ(readNext(), (Frame{2, payload(10, 2)}));
}

// ---- the handle's states ------------------------------------------------

TEST_F(LogFile, ReadAfterAppendStartsAtTheBeginning) {
    ASSERT_EQ(append(payload(10, 1), 1), RESULT_OK);
    ASSERT_EQ(append(payload(10, 2), 2), RESULT_OK);
    EXPECT_EQ(readNext(), (Frame{1, payload(10, 1)}));
    EXPECT_EQ(log.status, CXRLOG_STATUS_READ);
    EXPECT_EQ(readNext(), (Frame{2, payload(10, 2)}));
    readNext(RESULT_NOT_AVAILABLE);
}

TEST_F(LogFile, AppendAfterReadKeepsTheLog) {
    const Bytes old = cat({frame(1, payload(10, 1)), frame(2, payload(10, 2))});
    writeFile(path, old);
    readNext();
    ASSERT_EQ(append(payload(5, 3), 3), RESULT_OK);
    EXPECT_EQ(log.status, CXRLOG_STATUS_WRITE);
    cxrlog_close(&log);
    EXPECT_EQ(readFile(path), cat({old, frame(3, payload(5, 3))}));
}

TEST_F(LogFile, AppendLeavesExistingBytesAlone) {
    // The plain append adds at the end whatever the file holds, a last
    // frame cut short included.
    const Bytes old = cat({frame(1, payload(10, 1)), Bytes{0x16, 0x23, 0x00}});
    writeFile(path, old);
    ASSERT_EQ(append(payload(4, 2), 2), RESULT_OK);
    cxrlog_close(&log);
    EXPECT_EQ(readFile(path), cat({old, frame(2, payload(4, 2))}));
}

TEST_F(LogFile, CloseAndDelete) {
    ASSERT_EQ(append(payload(10, 1), 1), RESULT_OK);
    cxrlog_close(&log);
    cxrlog_close(&log);
    EXPECT_EQ(log.status, CXRLOG_STATUS_NONE);
    EXPECT_EQ(std::string(log.path), path);

    readNext();
    cxrlog_close(&log);
    EXPECT_EQ(readNext(), (Frame{1, payload(10, 1)}));  // from the start again

    cxrlog_delete(&log);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(log.fp, nullptr);
    EXPECT_EQ(log.status, CXRLOG_STATUS_NONE);
    cxrlog_delete(&log);  // a missing file is no error
    EXPECT_EQ(std::string(log.path), path);
}

TEST_F(LogFile, SizeAndPositionLeaveTheStreamAlone) {
    EXPECT_EQ(cxrlog_tell(nullptr), -1);
    EXPECT_EQ(cxrlog_getfsize(&log), 0);

    writeFile(path, cat({frame(1, payload(10, 1)), frame(2, payload(3, 2))}));
    readNext();
    EXPECT_EQ(cxrlog_tell(&log), 22);
    EXPECT_EQ(cxrlog_getfsize(&log), 37);
    EXPECT_EQ(cxrlog_tell(&log), 22);
    EXPECT_EQ(log.status, CXRLOG_STATUS_READ);
    EXPECT_EQ(readNext(), (Frame{2, payload(3, 2)}));
}

TEST_F(LogFile, UnopenableLog) {
    cxrlog_t d;
    ASSERT_EQ(cxrlog_Create(dir.file("no/such/dir.bin").c_str(), &d), RESULT_OK);
    cxr_buf_t b = makeBuf(payload(4, 1));
    EXPECT_EQ(cxrlog_appendExceptionRecord(&d, &b, 1), RESULT_NOT_AVAILABLE);
    EXPECT_EQ(d.status, CXRLOG_STATUS_NONE);
    EXPECT_EQ(d.fp, nullptr);
}

// ---- a stream the caller opened -----------------------------------------

// Whether the descriptor is open in this process.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A stream of its own on path, and its descriptor.
std::FILE *openStream(const std::string &path, int &fd) {
    std::FILE *fp = std::fopen(path.c_str(), "rb");
    fd = fp == nullptr ? -1 : fileno(fp);
    return fp;
}

TEST_F(LogFile, AttachedStreamIsReadFromItsOffsetAndClosedWithTheHandle) {
    const Bytes first = frame(1, payload(10, 1));
    writeFile(path, cat({first, frame(2, payload(3, 2))}));
    // The stream is of another file than path: reads go through it, the
    // length is that of path.
    const std::string other = dir.file("other.bin");
    writeFile(other, cat({first, frame(7, payload(5, 7))}));
    int fd = -1;
    std::FILE *fp = openStream(other, fd);
    ASSERT_NE(fp, nullptr);

    ASSERT_EQ(cxrlog_attach(&log, fp, static_cast<long>(first.size())), RESULT_OK);
    EXPECT_EQ(log.status, CXRLOG_STATUS_READ);
    EXPECT_EQ(cxrlog_tell(&log), 22);
    EXPECT_EQ(readNext(), (Frame{7, payload(5, 7)}));
    readNext(RESULT_NOT_AVAILABLE);
    EXPECT_EQ(cxrlog_getfsize(&log), 37);
    EXPECT_EQ(std::string(log.path), path);

    cxrlog_close(&log);
    EXPECT_FALSE(isOpen(fd));
    // Path is opened anew, from byte 0.
    EXPECT_EQ(readNext(), (Frame{1, payload(10, 1)}));
}

TEST_F(LogFile, AttachReplacesTheStreamItHeld) {
    writeFile(path, cat({frame(1, payload(10, 1)), frame(2, payload(3, 2))}));
    int fd = -1, again = -1;
    std::FILE *fp = openStream(path, fd);
    ASSERT_EQ(cxrlog_attach(&log, fp, 0), RESULT_OK);
    readNext();
    // The same stream again: kept open, sought back.
    ASSERT_EQ(cxrlog_attach(&log, fp, 0), RESULT_OK);
    EXPECT_TRUE(isOpen(fd));
    EXPECT_EQ(readNext(), (Frame{1, payload(10, 1)}));
    // Another one: the first is closed.
    std::FILE *second = openStream(path, again);
    ASSERT_EQ(cxrlog_attach(&log, second, 22), RESULT_OK);
    EXPECT_FALSE(isOpen(fd));
    EXPECT_EQ(readNext(), (Frame{2, payload(3, 2)}));
    // A write stream is put down the same way, the file kept.
    cxr_buf_t b = makeBuf(payload(4, 3));
    ASSERT_EQ(cxrlog_appendExceptionRecord(&log, &b, 3), RESULT_OK);
    EXPECT_FALSE(isOpen(again));
    std::FILE *third = openStream(path, again);
    ASSERT_EQ(cxrlog_attach(&log, third, 37), RESULT_OK);
    EXPECT_EQ(readNext(), (Frame{3, payload(4, 3)}));
}

TEST_F(LogFile, AttachedStreamIsTheHandlesOnceAFailedSeekClosesIt) {
    writeFile(path, cat({frame(1, payload(10, 1)), Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}));
    int fd = -1;
    ASSERT_EQ(cxrlog_attach(&log, openStream(path, fd), 0), RESULT_OK);
    EXPECT_EQ(cxrlog_seek(&log, 22), RESULT_FAILED);  // no frame there, from position 0
    EXPECT_FALSE(isOpen(fd));
    EXPECT_EQ(log.status, CXRLOG_STATUS_NONE);
}

TEST_F(LogFile, RefusedAttachLeavesHandleAndStreamAlone) {
    writeFile(path, cat({frame(1, payload(10, 1)), frame(2, payload(3, 2))}));
    readNext();  // the handle's own stream, behind the first frame
    int fd = -1, pipeFds[2];
    std::FILE *fp = openStream(path, fd);
    ASSERT_EQ(pipe(pipeFds), 0);
    close(pipeFds[1]);
    std::FILE *unseekable = fdopen(pipeFds[0], "rb");
    ASSERT_NE(unseekable, nullptr);

    const struct Case {
        cxrlog_t *handle;
        std::FILE *stream;
        long offset;
    } cases[] = {{nullptr, fp, 0}, {&log, nullptr, 0}, {&log, fp, -1}, {&log, unseekable, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(cxrlog_attach(c.handle, c.stream, c.offset), RESULT_INVALID);
        EXPECT_EQ(log.status, CXRLOG_STATUS_READ);
        EXPECT_EQ(cxrlog_tell(&log), 22);
    }
    EXPECT_TRUE(isOpen(fd));  // still the caller's
    EXPECT_EQ(readNext(), (Frame{2, payload(3, 2)}));
    std::fclose(fp);
    std::fclose(unseekable);
}

// ---- a short write -------------------------------------------------------

TEST_F(LogFile, ShortAppendIsTakenBack) {
    const Bytes a = frame(1, payload(40, 1));
    // The limit leaves room for nothing, for part of the header, for the
    // header alone, and for all but the payload's last byte.
    for (rlim_t room : {0, 5, 12, 51}) {
        SCOPED_TRACE(room);
        writeFile(path, a);
        int code = runWithFileSizeLimit(a.size() + room, [&] {
            cxrlog_t l;
            cxrlog_Create(path.c_str(), &l);
            cxr_buf_t b = makeBuf(payload(40, 2));
            int first = cxrlog_appendExceptionRecord(&l, &b, 2);
            cxrlog_close(&l);  // nothing of the failed write may follow later
            if (!liftFileSizeLimit()) return 99;
            cxr_buf_t c = makeBuf(payload(3, 3));
            int second = cxrlog_appendExceptionRecord(&l, &c, 3);
            cxrlog_close(&l);
            return first * 16 + second;
        });
        EXPECT_EQ(code, RESULT_FAILED * 16 + RESULT_OK);
        EXPECT_EQ(readFile(path), cat({a, frame(3, payload(3, 3))}));
    }
}

// ---- frames packed in memory -----------------------------------------------

TEST(LogBuffer, WriteToBufRoom) {
    struct Case {
        std::size_t payloadLen;
        int room;
        int expect;
    };
    const Case cases[] = {
        {0, 12, 12},    {0, 11, -1},     {5, 17, 17}, {5, 16, -1},   {512, 524, 524},
        {512, 523, -1}, {512, 600, 524}, {0, -1, -1}, {0, -524, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.payloadLen << " in " << c.room);
        const Bytes p = payload(c.payloadLen, 1);
        cxr_buf_t b = makeBuf(p);
        Bytes out(600, 0xEE);
        ASSERT_EQ(cxrlog_writetobuf(&b, 0xA1B2C3D4u, out.data(), c.room), c.expect);
        if (c.expect < 0) {
            EXPECT_EQ(out, Bytes(600, 0xEE));
        } else {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + c.expect), frame(0xA1B2C3D4u, p));
            EXPECT_EQ(out[c.expect], 0xEE);
        }
    }
}

TEST(LogBuffer, WriteToBufRefusesBadInput) {
    cxr_buf_t b = makeBuf(payload(512, 1));
    Bytes out(1024);
    EXPECT_EQ(cxrlog_writetobuf(nullptr, 1, out.data(), 1024), -1);
    EXPECT_EQ(cxrlog_writetobuf(&b, 1, nullptr, 1024), -1);
    b.buflen = 513;
    EXPECT_EQ(cxrlog_writetobuf(&b, 1, out.data(), 1024), -1);
    b.buflen = 0xFFFFFFF8u;  // 12 more wraps to 4
    EXPECT_EQ(cxrlog_writetobuf(&b, 1, out.data(), 1024), -1);
}

TEST(LogBuffer, ReadFromBuf) {
    const Bytes five = frame(7, payload(5, 1));
    struct Case {
        const char *name;
        Bytes bytes;
        int len;
        int expect;
    };
    const Case cases[] = {
        {"11 bytes", frame(7, {}), 11, -1},
        {"empty frame in exactly 12", frame(7, {}), 12, 12},
        {"frame in exactly its size", five, 17, 17},
        {"frame with room to spare", cat({five, Bytes(8, 0)}), 25, 17},
        {"stated length runs past the end", five, 16, -1},
        {"negative length", five, -1, -1},
        {"wrong tag", frame(7, payload(5, 1), 0x2315), 17, -1},
        {"length over 512", frame(7, payload(513, 1)), 525, -1},
        {"largest frame", frame(7, payload(512, 1)), 524, 524},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cxr_buf_t b{};
        uint32_t ninst = 0;
        ASSERT_EQ(cxrlog_readfrombuf(&b, &ninst, c.bytes.data(), c.len), c.expect);
        // A header that is there at all is stored before it is checked.
        if (static_cast<unsigned>(c.len) >= 12) {
            EXPECT_EQ(ninst, 7u);
        }
        if (c.expect > 0) {
            EXPECT_EQ(Bytes(b.buf, b.buf + b.buflen), Bytes(c.bytes.begin() + 12, c.bytes.begin() + c.expect));
        }
    }
}

TEST(LogBuffer, PackedFramesUnpackInTurn) {
    cxr_buf_t a = makeBuf(payload(3, 1)), b = makeBuf({}), c = makeBuf(payload(512, 3));
    Bytes packed(3 * 12 + 515);
    int n = 0;
    n += cxrlog_writetobuf(&a, 1, packed.data() + n, int(packed.size()) - n);
    n += cxrlog_writetobuf(&b, 2, packed.data() + n, int(packed.size()) - n);
    n += cxrlog_writetobuf(&c, 3, packed.data() + n, int(packed.size()) - n);
    ASSERT_EQ(n, int(packed.size()));

    std::vector<Frame> got;
    for (int at = 0; at < n;) {
        cxr_buf_t out;
        uint32_t ninst;
        int used = cxrlog_readfrombuf(&out, &ninst, packed.data() + at, n - at);
        ASSERT_GT(used, 0);
        got.push_back({ninst, Bytes(out.buf, out.buf + out.buflen)});
        at += used;
    }
    EXPECT_EQ(got, (std::vector<Frame>{{1, payload(3, 1)}, {2, {}}, {3, payload(512, 3)}}));

    cxr_buf_t out;
    uint32_t ninst;
    EXPECT_EQ(cxrlog_readfrombuf(nullptr, &ninst, packed.data(), n), -1);
    EXPECT_EQ(cxrlog_readfrombuf(&out, nullptr, packed.data(), n), -1);
    EXPECT_EQ(cxrlog_readfrombuf(&out, &ninst, nullptr, n), -1);
}

}  // namespace
