// Decoder tests: the stream layout read byte for byte, streams that end
// early or lie about their counts, what a failed decode leaves behind,
// allocation failures and hostile buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "support/fail_alloc.h"
#include "support/record_builder.h"
#include "util/alloc.h"
#include "util/byte_cursor.h"

using cxr::test::Decoded;
using cxr::test::expectSameRecord;
using cxr::test::RecordBuilder;
using cxr::test::Stream;

namespace {

constexpr uint32_t kAV = CXR_CODE_ACCESS_VIOLATION;
constexpr uint32_t kShort = CXR_CODE_HANDLER_FAULT;

// Full-form fields up to and including assertln 0.
Stream head(uint32_t retcode = 0) {
    Stream s;
    s.u32(retcode).u32(0).u32(0).u32(0);
    return s;
}

// A full-form stream without stack, modules, system description or
// application parameters, up to where the info count is due.
Stream emptyUpToInfo(uint32_t retcode = 0) {
    Stream s = head(retcode);
    s.u32(0).u32(0).u32(0).u16(0);
    return s;
}

TEST(RecordDecode, MissingArgumentsLeaveTheRecordUntouched) {
    cxr_t rec;
    std::memset(&rec, 0xA5, sizeof rec);
    cxr_t before = rec;
    cxr_buf_t b = Stream().u32(0).buf();
    EXPECT_EQ(RESULT_INVALID, cxr_readInputStream(&rec, nullptr));
    EXPECT_EQ(0, std::memcmp(&rec, &before, sizeof rec));
    EXPECT_EQ(RESULT_INVALID, cxr_readInputStream(nullptr, &b));
    cxr_Destroy(nullptr);  // ignored
}

TEST(RecordDecode, SampleRecord) {
    Decoded d(Stream().bytes(cxr::test::sampleRecordBytes()).buf());
    ASSERT_EQ(RESULT_OK, d.rc);
    RecordBuilder want;
    cxr::test::buildSampleRecord(want);
    expectSameRecord(want.rec(), d.cxr);
    EXPECT_EQ(0x12345678u, d.cxr.mod[0].crc);
    EXPECT_EQ(1, *static_cast<const unsigned char *>(d.cxr.info[0].data));
}

TEST(RecordDecode, ZeroesTheRecordFirst) {
    cxr_t rec;
    std::memset(&rec, 0xA5, sizeof rec);
    cxr_buf_t b = Stream().u32(kShort).buf();
    ASSERT_EQ(RESULT_OK, cxr_readInputStream(&rec, &b));
    RecordBuilder want;
    want.code(kShort);
    expectSameRecord(want.rec(), rec);
    EXPECT_EQ(nullptr, rec.modfunc);
    cxr_Destroy(&rec);
}

// One hand-made stream, the result it must decode to, and what the
// record must hold afterwards. Every record, failed or not, is released
// with cxr_Destroy, so the sanitizer build also checks that a failed
// decode leaves nothing unreleasable behind.
struct DecodeCase {
    const char *name;
    Stream stream;
    uint32_t buflen;  // 0xFFFF: the stream's own length
    dp_result_t rc;
    std::function<void(const cxr_t &)> check;
};

constexpr uint32_t kOwnLength = 0xFFFF;

std::vector<DecodeCase> decodeCases() {
    std::vector<DecodeCase> cases;
    auto add = [&](const char *name, Stream s, dp_result_t rc, std::function<void(const cxr_t &)> check,
                   uint32_t buflen = kOwnLength) {
        cases.push_back({name, std::move(s), buflen, rc, std::move(check)});
    };
    const auto nothing = [](const cxr_t &) {};

    // Buffer length.
    add("empty buffer", Stream(), RESULT_FAILED, nothing);
    add("three bytes", Stream().u8(1).u8(2).u8(3), RESULT_FAILED, nothing);
    add(
        "buflen 513 is refused", emptyUpToInfo().u32(0), RESULT_FAILED,
        [](const cxr_t &r) { EXPECT_EQ(0u, r.retcode); }, 513);
    add(
        "huge buflen is refused", emptyUpToInfo(7).u32(0), RESULT_FAILED,
        [](const cxr_t &r) { EXPECT_EQ(0u, r.retcode); }, 0xFFFFFFFFu);

    // Short form.
    add("short form, code only", Stream().u32(kShort), RESULT_OK, [](const cxr_t &r) {
        EXPECT_EQ(kShort, r.retcode);
        EXPECT_EQ(0u, r.assertln);
        EXPECT_EQ(nullptr, r.assertfile);
    });
    add("short form, two stray bytes", Stream().u32(kShort).u16(7), RESULT_FAILED, nothing);
    add("short form with assertion and trailing bytes", Stream().u32(kShort).u32(7).text("a.c").fill(9, 0xEE),
        RESULT_OK, [](const cxr_t &r) {
            EXPECT_EQ(7u, r.assertln);
            EXPECT_STREQ("a.c", r.assertfile);
            EXPECT_EQ(nullptr, r.asserttxt);
            EXPECT_EQ(0u, r.nstk);
        });
    add("short form, file name longer than the stream", Stream().u32(kShort).u32(7).u32(4).u8('x'), RESULT_FAILED,
        [](const cxr_t &r) {
            EXPECT_EQ(7u, r.assertln);
            EXPECT_EQ(nullptr, r.assertfile);
        });

    // Where the info count is due.
    add("ends after the application parameters", head().u32(0).u32(0).u32(0).u16(3).u16(1).u16(2).u16(4).u16(5),
        RESULT_OK, [](const cxr_t &r) {
            EXPECT_EQ(5u, r.app.minor_version);
            EXPECT_EQ(0u, r.ninfo);
            EXPECT_EQ(nullptr, r.info);
        });
    add("one to three bytes of the info count", emptyUpToInfo().u8(1).u8(0).u8(0), RESULT_OK,
        [](const cxr_t &r) { EXPECT_EQ(0u, r.ninfo); });
    add("full buffer ending inside the info count", head().u32(0).u32(0).text(std::string(480, 's')).u16(0).u16(1),
        RESULT_OK, [](const cxr_t &r) {
            ASSERT_NE(nullptr, r.systemDesc);
            EXPECT_EQ(480u, std::strlen(r.systemDesc));
            EXPECT_EQ(0u, r.ninfo);
        });

    // Counts that the remaining bytes cannot hold leave their table empty.
    add("44 bytes declaring 10 stack entries and holding 3", head().u32(10).u32(1).u32(2).u32(1).u32(3).u32(1).u32(4),
        RESULT_FAILED, [](const cxr_t &r) {
            EXPECT_EQ(0u, r.nstk);
            EXPECT_EQ(nullptr, r.stk);
        });
    add(
        "full buffer declaring more stack entries than fit", head().u32(100), RESULT_TRUNCATED,
        [](const cxr_t &r) {
            EXPECT_EQ(0u, r.nstk);
            EXPECT_EQ(nullptr, r.stk);
        },
        512);
    add("stack count of 2^32-1", head().u32(0xFFFFFFFFu).fill(100, 0), RESULT_FAILED,
        [](const cxr_t &r) { EXPECT_EQ(0u, r.nstk); });
    add("stack count of 2^29 (wraps at 8 bytes per entry)", head().u32(0x20000000u).fill(100, 0), RESULT_FAILED,
        [](const cxr_t &r) { EXPECT_EQ(0u, r.nstk); });
    add("exactly as many stack entries as remain, then nothing", head().u32(2).u32(1).u32(0x10).u32(2).u32(0x20),
        RESULT_FAILED, [](const cxr_t &r) {
            ASSERT_EQ(2u, r.nstk);
            EXPECT_EQ(0x20u, r.stk[1].offset_addr);
            EXPECT_EQ(0u, r.nmod);
        });
    add("module count larger than the remaining bytes hold",
        head().u32(1).u32(1).u32(0x10).u32(3).u32(0xAA).u32(0).u32(0xBB).u32(0).u16(0), RESULT_FAILED,
        [](const cxr_t &r) {
            EXPECT_EQ(1u, r.nstk);
            EXPECT_EQ(0u, r.nmod);
            EXPECT_EQ(nullptr, r.mod);
        });
    add("info count larger than the remaining bytes hold", emptyUpToInfo().u32(3).u32(9).u32(9), RESULT_FAILED,
        [](const cxr_t &r) {
            EXPECT_EQ(0u, r.ninfo);
            EXPECT_EQ(nullptr, r.info);
        });

    // A table cut inside its entries keeps its count and zero entries.
    add("module name longer than the stream",
        head().u32(0).u32(3).u32(0xAA).text("k.dll").u32(0xBB).u32(0x7FFFFFFF).fill(20, 'x'), RESULT_FAILED,
        [](const cxr_t &r) {
            ASSERT_EQ(3u, r.nmod);
            EXPECT_EQ(0xAAu, r.mod[0].crc);
            EXPECT_STREQ("k.dll", r.mod[0].name);
            EXPECT_EQ(0xBBu, r.mod[1].crc);
            EXPECT_EQ(nullptr, r.mod[1].name);
            EXPECT_EQ(0u, r.mod[2].crc);
            EXPECT_EQ(nullptr, r.mod[2].name);
        });
    add("system description length 2^32-1", head().u32(0).u32(0).u32(0xFFFFFFFFu).fill(8, 'x'), RESULT_FAILED,
        [](const cxr_t &r) { EXPECT_EQ(nullptr, r.systemDesc); });
    add("assertion text longer than the stream",
        Stream().u32(CXR_CODE_ASSERT).u32(0).u32(0).u32(12).text("f.c").u32(600).fill(100, 'x'), RESULT_FAILED,
        [](const cxr_t &r) {
            EXPECT_EQ(12u, r.assertln);
            EXPECT_STREQ("f.c", r.assertfile);
            EXPECT_EQ(nullptr, r.asserttxt);
        });
    add("code block with 10 bytes left", emptyUpToInfo().u32(1).u32(3).fill(10, 0xCC), RESULT_FAILED,
        [](const cxr_t &r) {
            ASSERT_EQ(1u, r.ninfo);
            EXPECT_EQ(3u, r.info[0].id);
            const unsigned char zero[16] = {};
            ASSERT_NE(nullptr, r.info[0].data);
            EXPECT_EQ(0, std::memcmp(zero, r.info[0].data, 16));
        });
    add("registers cut after two fields", emptyUpToInfo().u32(2).u32(2).u32(0xA).u32(0xB).u16(1), RESULT_FAILED,
        [](const cxr_t &r) {
            ASSERT_EQ(2u, r.ninfo);
            const auto *regs = static_cast<const cxr_WIN32info_t *>(r.info[0].data);
            ASSERT_NE(nullptr, regs);
            EXPECT_EQ(0xAu, regs->eax);
            EXPECT_EQ(0xBu, regs->ebx);
            EXPECT_EQ(0u, regs->ecx);
            EXPECT_EQ(0u, r.info[1].id);
        });
    add("access byte missing in an access violation", emptyUpToInfo(kAV).u32(1).u32(1), RESULT_FAILED,
        [](const cxr_t &r) { ASSERT_EQ(1u, r.ninfo); });

    // Payloads by id and by record code.
    add("empty comment and unknown id", emptyUpToInfo().u32(3).u32(4).u32(0).u32(9).u32(4).text("c"), RESULT_OK,
        [](const cxr_t &r) {
            ASSERT_EQ(3u, r.ninfo);
            EXPECT_EQ(4u, r.info[0].id);
            EXPECT_EQ(nullptr, r.info[0].data);
            EXPECT_EQ(9u, r.info[1].id);
            EXPECT_EQ(nullptr, r.info[1].data);
            EXPECT_STREQ("c", static_cast<const char *>(r.info[2].data));
        });
    {
        Stream s = emptyUpToInfo(CXR_CODE_ASSERT).u32(3).u32(1).u32(2);
        for (uint32_t i = 1; i <= 16; ++i) s.u32(i);
        s.u32(4).text("after");
        add("access type and registers outside an access violation", s, RESULT_OK, [](const cxr_t &r) {
            ASSERT_EQ(3u, r.ninfo);
            EXPECT_EQ(nullptr, r.info[0].data);
            const auto *regs = static_cast<const cxr_WIN32info_t *>(r.info[1].data);
            ASSERT_NE(nullptr, regs);
            EXPECT_EQ(1u, regs->eax);
            EXPECT_EQ(16u, regs->contextFlags);
            EXPECT_EQ(0u, regs->access_addr);
            EXPECT_STREQ("after", static_cast<const char *>(r.info[2].data));
        });
    }
    {
        Stream s = emptyUpToInfo(kAV).u32(3).u32(1).u8(0).u32(2);
        for (uint32_t i = 1; i <= 17; ++i) s.u32(i);
        s.u32(4).text("after");
        add("access type and registers in an access violation", s, RESULT_OK, [](const cxr_t &r) {
            ASSERT_EQ(3u, r.ninfo);
            ASSERT_NE(nullptr, r.info[0].data);
            EXPECT_EQ(0, *static_cast<const unsigned char *>(r.info[0].data));
            const auto *regs = static_cast<const cxr_WIN32info_t *>(r.info[1].data);
            ASSERT_NE(nullptr, regs);
            EXPECT_EQ(17u, regs->access_addr);
            EXPECT_STREQ("after", static_cast<const char *>(r.info[2].data));
        });
    }
    add("assertion texts follow a nonzero line",
        Stream().u32(CXR_CODE_ASSERT).u32(0).u32(0).u32(12).text("f.c").text("").u32(0).u32(0).u32(0).u16(0).u32(0),
        RESULT_OK, [](const cxr_t &r) {
            EXPECT_EQ(12u, r.assertln);
            EXPECT_STREQ("f.c", r.assertfile);
            EXPECT_EQ(nullptr, r.asserttxt);
        });
    add(
        "assertion text longer than the stream, full buffer",
        Stream().u32(CXR_CODE_ASSERT).u32(0).u32(0).u32(12).text("f.c").u32(600).fill(100, 'x'), RESULT_TRUNCATED,
        [](const cxr_t &r) {
            EXPECT_STREQ("f.c", r.assertfile);
            EXPECT_EQ(nullptr, r.asserttxt);
        },
        512);
    return cases;
}

TEST(RecordDecode, StreamTable) {
    for (const DecodeCase &c : decodeCases()) {
        SCOPED_TRACE(c.name);
        Decoded d(c.buflen == kOwnLength ? c.stream.buf() : c.stream.buf(c.buflen));
        EXPECT_EQ(c.rc, d.rc);
        c.check(d.cxr);
    }
}

TEST(RecordDecode, ReadsOnlyTheFirstBuflenBytes) {
    // The bytes behind buflen hold a valid continuation of the stream;
    // the decoder must not see it.
    Stream s = emptyUpToInfo().u32(1).u32(4).text("a comment");
    const struct {
        uint32_t buflen;
        dp_result_t rc;
    } cuts[] = {{20, RESULT_FAILED}, {33, RESULT_OK}, {38, RESULT_FAILED}, {45, RESULT_FAILED}};
    for (const auto &cut : cuts) {
        SCOPED_TRACE(cut.buflen);
        Decoded d(s.buf(cut.buflen));
        EXPECT_EQ(cut.rc, d.rc);
        if (d.cxr.info != nullptr) {
            EXPECT_EQ(nullptr, d.cxr.info[0].data);
        }
    }
    Decoded whole(s.buf());
    ASSERT_EQ(RESULT_OK, whole.rc);
    EXPECT_STREQ("a comment", static_cast<const char *>(whole.cxr.info[0].data));
}

// ---------------------------------------------------------------------
// Allocation failures.

unsigned long g_failAt = 0;
std::size_t g_allocated = 0;
unsigned long g_allocCount = 0;

int failNth(unsigned long seq, std::size_t) { return seq == g_failAt ? 1 : 0; }

int countBytes(unsigned long, std::size_t size) {
    g_allocated += size;
    ++g_allocCount;
    return 0;
}

using HookGuard = cxr::test::AllocHook;

// A stream that makes the decoder allocate every kind of table, text and
// payload.
cxr_buf_t richStream() {
    Stream s;
    s.u32(kAV).u32(1).u32(2).u32(3).text("file.c").text("x > 0");
    s.u32(2).u32(1).u32(0x10).u32(0).u32(0x80001000u);
    s.u32(2).u32(0xAA).text("a.dll").u32(0xBB).text("b.dll");
    s.text("system").u16(1).u16(2).u16(3).u16(4).u16(5);
    s.u32(4).u32(1).u8(1).u32(2);
    for (uint32_t i = 0; i < 17; ++i) s.u32(i);
    s.u32(3).fill(16, 0x90).u32(4).text("comment");
    return s.buf();
}

TEST(RecordDecode, EveryAllocationFailureEndsWithNoMemory) {
    const cxr_buf_t b = richStream();
    unsigned long total = 0;
    {
        HookGuard g(countBytes);
        g_allocCount = 0;
        Decoded d(b);
        ASSERT_EQ(RESULT_OK, d.rc);
        total = g_allocCount;
    }
    ASSERT_GT(total, 10u);
    for (g_failAt = 0; g_failAt < total; ++g_failAt) {
        SCOPED_TRACE(g_failAt);
        HookGuard g(failNth);
        Decoded d(b);
        EXPECT_EQ(RESULT_NO_MEMORY, d.rc);
    }
}

TEST(RecordDecode, FailedTableAllocationKeepsTheCount) {
    // Allocations: assertfile, asserttxt, then the stack table.
    g_failAt = 2;
    HookGuard g(failNth);
    Decoded d(richStream());
    EXPECT_EQ(RESULT_NO_MEMORY, d.rc);
    EXPECT_STREQ("x > 0", d.cxr.asserttxt);
    EXPECT_EQ(2u, d.cxr.nstk);
    EXPECT_EQ(nullptr, d.cxr.stk);
    EXPECT_EQ(0u, d.cxr.nmod);
}

// ---------------------------------------------------------------------
// Hostile buffers: whatever the 512 bytes hold, the decoder reads only
// inside them, allocates little, and leaves a record whose counts never
// exceed its arrays.

void checkCountsMatchArrays(const cxr_t &r, dp_result_t rc) {
    if (rc == RESULT_NO_MEMORY) return;
    EXPECT_EQ(r.nstk == 0, r.stk == nullptr);
    EXPECT_EQ(r.nmod == 0, r.mod == nullptr);
    EXPECT_EQ(r.ninfo == 0, r.info == nullptr);
    // Touch every entry so that the sanitizer catches a short array.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < r.nstk; ++i) sum += r.stk[i].mod_index;
    for (uint32_t i = 0; i < r.nmod; ++i) sum += r.mod[i].crc;
    for (uint32_t i = 0; i < r.ninfo; ++i) sum += r.info[i].id;
    (void)sum;
}

void decodeHostile(const cxr_buf_t &src, std::size_t *maxAllocated) {
    // An exact-size heap copy, so reading past buf is caught.
    auto *b = static_cast<cxr_buf_t *>(std::malloc(sizeof(cxr_buf_t)));
    ASSERT_NE(nullptr, b);
    std::memcpy(b, &src, sizeof *b);
    g_allocated = 0;
    {
        HookGuard g(countBytes);
        Decoded d(*b);
        EXPECT_TRUE(d.rc == RESULT_OK || d.rc == RESULT_TRUNCATED || d.rc == RESULT_FAILED) << d.rc;
        checkCountsMatchArrays(d.cxr, d.rc);
    }
    *maxAllocated = std::max(*maxAllocated, g_allocated);
    std::free(b);
}

TEST(RecordDecode, HostileCountsAllocateLittle) {
    std::size_t maxAllocated = 0;
    const uint32_t counts[] = {0x7FFFFFFFu, 0xFFFFFFFFu, 0x20000000u, 0x1FFFFFFFu, 64, 128};
    for (uint32_t count : counts) {
        SCOPED_TRACE(count);
        // The same count as stack, module and info count of a full buffer.
        decodeHostile(head().u32(count).fill(492, 0).buf(512), &maxAllocated);
        decodeHostile(head().u32(0).u32(count).fill(488, 0).buf(512), &maxAllocated);
        decodeHostile(emptyUpToInfo().u32(count).fill(512 - 34, 0).buf(512), &maxAllocated);
        // Texts claiming the count as their length.
        decodeHostile(head().u32(0).u32(1).u32(0).u32(count).fill(480, 'n').buf(512), &maxAllocated);
    }
    // The largest tables a stream can hold: 59 modules, 119 items.
    {
        Stream s = head().u32(0).u32(59);
        for (int i = 0; i < 59; ++i) s.u32(i).u32(0);
        s.u32(0).u16(0).u32(0);
        decodeHostile(s.buf(), &maxAllocated);
    }
    {
        Stream s = emptyUpToInfo(kAV).u32(119);
        for (int i = 0; i < 119; ++i) s.u32(9);
        decodeHostile(s.buf(), &maxAllocated);
    }
    EXPECT_LE(maxAllocated, 4096u);
}

TEST(RecordDecode, RandomAndMutatedBuffers) {
    std::mt19937 rng(20240611);
    std::size_t maxAllocated = 0;
    const cxr_buf_t rich = richStream();
    for (int iter = 0; iter < 20000; ++iter) {
        cxr_buf_t b;
        if (iter % 2 == 0) {
            // Random bytes behind a plausible record code.
            for (auto &byte : b.buf) byte = static_cast<unsigned char>(rng());
            const uint32_t codes[] = {kAV, kShort, CXR_CODE_ASSERT, 0};
            cxr::detail::le32Put(b.buf, codes[rng() % 4]);
            b.buflen = (iter % 4 == 0) ? 512 : rng() % 513;
        } else {
            // A valid rich stream with a few bytes changed, cut anywhere.
            b = rich;
            for (int k = 0; k < 3; ++k) b.buf[rng() % rich.buflen] = static_cast<unsigned char>(rng());
            b.buflen = rng() % (rich.buflen + 1);
            if (iter % 6 == 1) b.buflen = 512;
        }
        decodeHostile(b, &maxAllocated);
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_LE(maxAllocated, 4096u);
}

}  // namespace
