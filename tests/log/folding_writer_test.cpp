// The duplicate-folding writer and the multi-frame append.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/log_test_util.h"

using namespace cxr::test;

namespace {

constexpr unsigned long kNoLimit = 1ul << 30;

class Folding : public LogFixture {
protected:
    dp_result_t write(const Bytes &p, uint32_t ninst, unsigned long fmaxsize = kNoLimit) {
        cxr_buf_t b = makeBuf(p);
        return cxrlog_writeExceptionRecord(&log, &b, ninst, fmaxsize);
    }
    dp_result_t appendMult(const Bytes &bytes, unsigned long fmaxsize = kNoLimit) {
        return cxrlog_appendMultExceptionRecords(&log, bytes.data(), uint32_t(bytes.size()), fmaxsize);
    }
    dp_result_t read() {
        cxr_buf_t b;
        uint32_t n;
        return cxrlog_readExceptionRecord(&log, &b, &n);
    }
    // The file's bytes once the handle has let go of them.
    Bytes fileAfterClose() {
        cxrlog_close(&log);
        return readFile(path);
    }
};

const Bytes P = payload(40, 1), Q = payload(40, 2), R = payload(7, 3);

TEST_F(Folding, SameRecordIsStoredOnce) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(write(P, 1), RESULT_OK);
    EXPECT_EQ(log.status, CXRLOG_STATUS_WRITE);
    EXPECT_EQ(fileAfterClose(), frame(3, P));
}

TEST_F(Folding, DifferentRecordsCountSeparately) {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(write(i % 2 ? Q : P, 1), RESULT_OK);
    EXPECT_EQ(fileAfterClose(), cat({frame(3, P), frame(2, Q)}));
}

TEST_F(Folding, CountsAreSummedInPlaceAndWrap) {
    struct Case {
        uint32_t stored, added, expect;
    };
    const Case cases[] = {
        {7, 5, 12}, {0, 4, 4}, {0xFFFFFFFFu, 1, 0}, {0x80000000u, 1, 0x80000001u}, {0xFFFFFFF0u, 0x20, 0x10},
    };
    // P with its last byte cut off, and P again further on: only the first
    // frame with P's exact bytes is raised.
    const Bytes shorter(P.begin(), P.end() - 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        cxrlog_close(&log);
        writeFile(path, cat({frame(1, shorter), frame(c.stored, P), frame(2, Q), frame(9, P)}));
        ASSERT_EQ(write(P, c.added), RESULT_OK);
        EXPECT_EQ(fileAfterClose(), cat({frame(1, shorter), frame(c.expect, P), frame(2, Q), frame(9, P)}));
    }
}

TEST_F(Folding, LimitsDamageAndCutTails) {
    const Bytes fp = frame(4, P), fq = frame(5, Q);
    const unsigned long two = fp.size() + fq.size();
    struct Case {
        const char *name;
        std::optional<Bytes> file;  // none: no file
        unsigned long fmaxsize;
        Bytes record;
        Bytes expect;
    };
    const Case cases[] = {
        {"missing log", std::nullopt, kNoLimit, R, frame(3, R)},
        {"empty log", Bytes{}, kNoLimit, R, frame(3, R)},
        {"exactly the limit, folded", cat({fp, fq}), two, Q, cat({fp, frame(8, Q)})},
        {"exactly the limit, appended", cat({fp, fq}), two, R, cat({fp, fq, frame(3, R)})},
        {"one byte over the limit", cat({fp, fq}), two - 1, Q, frame(3, Q)},
        {"limit 0, empty log", Bytes{}, 0, R, frame(3, R)},
        {"limit 0, a frame", fp, 0, P, frame(3, P)},
        {"wrong tag before the end", cat({fp, frame(1, R, 0x2317), fq}), kNoLimit, Q, frame(3, Q)},
        {"length over 512 before the end", cat({fp, frame(1, payload(513, 9)), fq}), kNoLimit, R, frame(3, R)},
        {"last frame cut in its payload", cat({fp, fq, Bytes(fq.begin(), fq.end() - 3)}), kNoLimit, R,
         cat({fp, fq, frame(3, R)})},
        {"last frame cut in its header", cat({fp, fq, Bytes(fq.begin(), fq.begin() + 7)}), kNoLimit, R,
         cat({fp, fq, frame(3, R)})},
        {"cut frame longer than the new one", cat({fp, Bytes(fq.begin(), fq.end() - 1)}), kNoLimit, R,
         cat({fp, frame(3, R)})},
        {"match in front of a cut frame", cat({fp, Bytes(fq.begin(), fq.end() - 1)}), kNoLimit, P,
         cat({frame(7, P), Bytes(fq.begin(), fq.end() - 1)})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cxrlog_delete(&log);
        if (c.file) writeFile(path, *c.file);
        ASSERT_EQ(write(c.record, 3, c.fmaxsize), RESULT_OK);
        EXPECT_EQ(fileAfterClose(), c.expect);
        EXPECT_EQ(readLog(path).end, RESULT_NOT_AVAILABLE);
    }
}

TEST_F(Folding, LogPastTheLimitAfterOneWriteStartsAgain) {
    const unsigned long limit = 60;
    ASSERT_EQ(write(P, 1, limit), RESULT_OK);  // 52 bytes
    ASSERT_EQ(write(Q, 1, limit), RESULT_OK);  // scanned at 52: grows to 104
    EXPECT_EQ(cxrlog_getfsize(&log), 104);
    ASSERT_EQ(write(P, 1, limit), RESULT_OK);  // 104 > 60: only this frame
    EXPECT_EQ(fileAfterClose(), frame(1, P));
}

TEST_F(Folding, WriteAfterReadStartsANewLog) {
    const Bytes old = cat({frame(4, P), frame(5, Q)});
    for (bool multi : {false, true}) {
        SCOPED_TRACE(multi ? "multi-frame append" : "folding write");
        writeFile(path, old);
        ASSERT_EQ(read(), RESULT_OK);
        ASSERT_EQ(multi ? appendMult(frame(1, P)) : write(P, 1), RESULT_OK);
        EXPECT_EQ(log.status, CXRLOG_STATUS_WRITE);
        EXPECT_EQ(fileAfterClose(), frame(1, P));
    }
}

TEST_F(Folding, ReadAfterWriteStartsAtTheBeginning) {
    ASSERT_EQ(write(P, 1), RESULT_OK);
    ASSERT_EQ(write(Q, 2), RESULT_OK);
    cxr_buf_t b;
    uint32_t n;
    ASSERT_EQ(cxrlog_readExceptionRecord(&log, &b, &n), RESULT_OK);
    EXPECT_EQ((Frame{n, Bytes(b.buf, b.buf + b.buflen)}), (Frame{1, P}));
}

TEST_F(Folding, RefusesBadArgumentsAndOpensNothing) {
    cxr_buf_t b = makeBuf(P);
    EXPECT_EQ(cxrlog_writeExceptionRecord(nullptr, &b, 1, kNoLimit), RESULT_INVALID);
    EXPECT_EQ(cxrlog_writeExceptionRecord(&log, nullptr, 1, kNoLimit), RESULT_INVALID);
    b.buflen = 513;
    EXPECT_EQ(cxrlog_writeExceptionRecord(&log, &b, 1, kNoLimit), RESULT_INVALID);

    Bytes bytes = frame(1, P);
    EXPECT_EQ(cxrlog_appendMultExceptionRecords(nullptr, bytes.data(), 52, kNoLimit), RESULT_INVALID);
    EXPECT_EQ(cxrlog_appendMultExceptionRecords(&log, nullptr, 52, kNoLimit), RESULT_INVALID);
    EXPECT_EQ(cxrlog_appendMultExceptionRecords(&log, bytes.data(), 52, 51), RESULT_INVALID);
    EXPECT_EQ(log.status, CXRLOG_STATUS_NONE);
    EXPECT_FALSE(exists(path));
}

TEST_F(Folding, UnopenableLog) {
    cxrlog_t d;
    ASSERT_EQ(cxrlog_Create(dir.file("no/such/dir.bin").c_str(), &d), RESULT_OK);
    cxr_buf_t b = makeBuf(P);
    EXPECT_EQ(cxrlog_writeExceptionRecord(&d, &b, 1, kNoLimit), RESULT_NOT_AVAILABLE);
    EXPECT_EQ(d.status, CXRLOG_STATUS_NONE);
    EXPECT_EQ(cxrlog_appendMultExceptionRecords(&d, b.buf, 4, kNoLimit), RESULT_NOT_AVAILABLE);
    EXPECT_EQ(d.status, CXRLOG_STATUS_NONE);
    EXPECT_EQ(d.fp, nullptr);
}

// ---- the multi-frame append ------------------------------------------------

TEST_F(Folding, MultiFrameAppendWritesPackedFramesAsGiven) {
    const Bytes unused = frame(1, P);
    ASSERT_EQ(cxrlog_appendMultExceptionRecords(&log, unused.data(), 0, 0), RESULT_OK);
    EXPECT_EQ(log.status, CXRLOG_STATUS_WRITE);
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(cxrlog_getfsize(&log), 0);

    const Bytes packed = cat({frame(1, P), frame(1, P), frame(2, R)});  // nothing is folded
    ASSERT_EQ(appendMult(packed, packed.size()), RESULT_OK);
    ASSERT_EQ(appendMult(frame(3, Q)), RESULT_OK);
    EXPECT_EQ(fileAfterClose(), cat({packed, frame(3, Q)}));
}

TEST_F(Folding, MultiFrameAppendAfterInPlaceRewriteGoesToTheEnd) {
    ASSERT_EQ(write(P, 1), RESULT_OK);
    ASSERT_EQ(write(Q, 1), RESULT_OK);
    ASSERT_EQ(write(P, 1), RESULT_OK);  // rewritten in place: the stream stands behind it
    ASSERT_EQ(appendMult(frame(6, R)), RESULT_OK);
    ASSERT_EQ(write(Q, 1), RESULT_OK);
    EXPECT_EQ(fileAfterClose(), cat({frame(2, P), frame(2, Q), frame(6, R)}));
}

TEST_F(Folding, FoldingWriteAfterAPlainAppendKeepsTheLog) {
    for (bool multi : {false, true}) {
        SCOPED_TRACE(multi ? "multi-frame append" : "plain append");
        cxrlog_delete(&log);
        ASSERT_EQ(write(Q, 1), RESULT_OK);
        if (multi) {
            ASSERT_EQ(appendMult(frame(4, P)), RESULT_OK);
        } else {
            cxr_buf_t b = makeBuf(P);
            ASSERT_EQ(cxrlog_appendExceptionRecord(&log, &b, 4), RESULT_OK);
        }
        ASSERT_EQ(log.status, CXRLOG_STATUS_WRITE);
        ASSERT_EQ(write(P, 1), RESULT_OK);
        ASSERT_EQ(write(R, 1), RESULT_OK);
        EXPECT_EQ(fileAfterClose(), cat({frame(1, Q), frame(5, P), frame(1, R)}));
    }
}

// ---- a short write -------------------------------------------------------

TEST_F(Folding, ShortWriteIsTakenBack) {
    using Op = dp_result_t (*)(cxrlog_t *, const Bytes &);
    struct Case {
        const char *name;
        Op op;
    };
    const Case cases[] = {
        {"folding write",
         [](cxrlog_t *l, const Bytes &p) {
             cxr_buf_t b = makeBuf(p);
             return cxrlog_writeExceptionRecord(l, &b, 2, kNoLimit);
         }},
        {"multi-frame append",
         [](cxrlog_t *l, const Bytes &p) {
             Bytes f = cat({frame(2, p), frame(2, p)});
             return cxrlog_appendMultExceptionRecords(l, f.data(), uint32_t(f.size()), kNoLimit);
         }},
        {"plain append",
         [](cxrlog_t *l, const Bytes &p) {
             cxr_buf_t b = makeBuf(p);
             return cxrlog_appendExceptionRecord(l, &b, 2);
         }},
    };
    const Bytes first = frame(1, P);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, first);
        int code = runWithFileSizeLimit(first.size() + 20, [&] {
            cxrlog_t l;
            cxrlog_Create(path.c_str(), &l);
            int failed = c.op(&l, Q);
            bool kept = cxrlog_getfsize(&l) == long(first.size());
            // The same handle goes on once there is room again.
            if (!liftFileSizeLimit()) return 99;
            int next = c.op(&l, R);
            cxrlog_close(&l);
            return failed * 16 + next + (kept ? 0 : 64);
        });
        EXPECT_EQ(code, RESULT_FAILED * 16 + RESULT_OK);
        const LogContent content = readLog(path);
        EXPECT_EQ(content.end, RESULT_NOT_AVAILABLE);
        ASSERT_GE(content.frames.size(), 2u);
        EXPECT_EQ(content.frames[0], (Frame{1, P}));
        EXPECT_EQ(content.frames[1], (Frame{2, R}));
    }
}

}  // namespace
