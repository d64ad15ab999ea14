// Encoder tests: exact stream bytes, round trips through the decoder,
// the truncation rules and how the decoder reads each kind of cut
// buffer, and records far larger than the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "support/record_builder.h"
#include "util/byte_cursor.h"

using cxr::test::bytesOf;
using cxr::test::Decoded;
using cxr::test::expectSameRecord;
using cxr::test::RecordBuilder;
using cxr::test::sampleRegisters;
using cxr::test::Stream;

namespace {

// Under this code two item kinds carry more data: item 1 gets a one-byte access type and item 2
// gets access_addr as a 17th register field. The cases pair it with CXR_CODE_ASSERT to cover both
// layouts.
constexpr uint32_t kAV = CXR_CODE_ACCESS_VIOLATION;
// Selects the short form: the stream holds the code alone or, when the assertion line is nonzero,
// the code, the line and the file name. Everything else in the record is dropped.
constexpr uint32_t kShort = CXR_CODE_HANDLER_FAULT;
// Must differ from the prefill values 0xAA and 0x55, so that the guard area and the untouched part
// of buf stay distinguishable.
constexpr unsigned char kGuard = 0x5A;

// Written raw behind item id 3 with no length in front, so the size is fixed at 16 and such an
// item takes 4 + 16 = 20 bytes.
const unsigned char kCode[16] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x8B, 0x45,
                                 0x08, 0x89, 0x45, 0xFC, 0xC7, 0x00, 0x01, 0x00};

// Encodes into a buffer followed by guard bytes; any write past the 512
// bytes of buf fails the test.
struct Encoded {
    dp_result_t rc;
    cxr_buf_t buf;
};

// The prefill shows through wherever the encoder wrote nothing. Callers vary it to prove that the
// stream's bytes do not depend on what the buffer held before.
Encoded encode(const cxr_t *rec, unsigned char prefill = 0xAA) {
    struct Guarded {
        cxr_buf_t b;
        unsigned char guard[64];
    };
    auto g = std::make_unique<Guarded>();
    // Paints the whole struct first, then overwrites buf with the prefill. In the reverse order
    // the prefill would be lost.
    std::memset(g.get(), kGuard, sizeof *g);
    std::memset(g->b.buf, prefill, sizeof g->b.buf);
    // A value no valid stream can have, since streams end at 512 at the latest. An encoder that
    // read the old length or forgot to set it would show up in the length checks.
    g->b.buflen = 0xDEAD;
    Encoded e;
    e.rc = cxr_writeOutputStream(rec, &g->b);
    for (unsigned char c : g->guard) {
        if (c != kGuard) {
            // A non-fatal failure is needed here because the function returns a value and gtest's
            // fatal macros work only in void functions. The break keeps a long overrun down to one
            // message.
            ADD_FAILURE() << "the encoder wrote past the end of buf";
            break;
        }
    }
    e.buf = g->b;
    return e;
}

// Reads a 32-bit little-endian value straight from the stream, independent of the decoder. With no
// texts, stack or modules the layout is fixed: code at 0, two flag words at 4 and 8, assertion
// line at 12, stack count at 16, module count at 20, system description length at 24, a 16-bit
// session type at 28 and the item count at 30, 34 bytes in all. A filled variable part shifts only
// what follows it, so the offset 16 still holds with a full stack.
uint32_t countAt(const cxr_buf_t &b, std::size_t offset) { return cxr::detail::le32Get(b.buf + offset); }

// A record's text for comparison; a null text never equals a real one.
std::string str(const void *text) {
    return text == nullptr ? std::string("<null>") : std::string(static_cast<const char *>(text));
}

TEST(RecordEncode, MissingArgumentsWriteNothing) {
    cxr_buf_t b;
    std::memset(b.buf, 0x77, sizeof b.buf);
    b.buflen = 99;
    // The snapshot covers buflen as well as buf, so the comparison below also catches an encoder
    // that resets the length before it checks its arguments.
    const cxr_buf_t before = b;
    EXPECT_EQ(RESULT_INVALID, cxr_writeOutputStream(nullptr, &b));
    EXPECT_EQ(0, std::memcmp(&before, &b, sizeof b));
    RecordBuilder r;
    EXPECT_EQ(RESULT_INVALID, cxr_writeOutputStream(r.get(), nullptr));
}

// ---------------------------------------------------------------------
// Exact bytes.

// The first n fields of sampleRegisters() as the stream holds them.
void putSampleRegisters(Stream &s, uint32_t n) {
    const cxr_WIN32info_t r = sampleRegisters();
    // The order is the stream's and has to be spelled out here. The cut tests depend on it too:
    // ebp is the seventh field and contextFlags the sixteenth.
    const uint32_t fields[] = {r.eax,   r.ebx,   r.ecx,   r.edx,          r.esi,        r.edi,
                               r.ebp,   r.eip,   r.esp,   r.segCs,        r.segSs,      r.segDs,
                               r.segEs, r.segFs, r.segGs, r.contextFlags, r.access_addr};
    for (uint32_t i = 0; i < n; ++i) s.u32(fields[i]);
}

struct BytesCase {
    const char *name;
    std::function<void(RecordBuilder &)> build;
    Stream expected;
};

// Compares against hand-built streams, so an error shared by encoder and decoder, which a round
// trip would hide, still fails here.
TEST(RecordEncode, ExactBytes) {
    std::string longName(40, 'n');
    std::vector<BytesCase> cases;
    cases.push_back({"sample record", cxr::test::buildSampleRecord, Stream().bytes(cxr::test::sampleRecordBytes())});
    // All counts, lengths and the session type are written even when zero, which gives the minimum
    // of 34 bytes for a record outside the short form.
    cases.push_back({"empty record", [](RecordBuilder &) {}, Stream().fill(34, 0)});
    cases.push_back({"short form without assertion", [](RecordBuilder &r) { r.code(kShort); }, Stream().u32(kShort)});
    cases.push_back({"short form with assertion",
                     [](RecordBuilder &r) { r.code(kShort).assertion(7, "abc", "dropped"); },
                     Stream().u32(kShort).u32(7).text("abc")});
    cases.push_back({"short form keeps nothing else",
                     [](RecordBuilder &r) {
                         r.code(kShort).flags(1, 2).assertion(0, "f", "t").stack(1, 2);
                         r.module(3, "m").sysDesc("s").app(1, 2, 3, 4, 5).comment("c");
                     },
                     Stream().u32(kShort)});
    cases.push_back({"assertion texts without a line",
                     [](RecordBuilder &r) { r.code(CXR_CODE_ASSERT).assertion(0, "f.c", "x"); },
                     Stream().u32(CXR_CODE_ASSERT).fill(30, 0)});
    // A text is a 32-bit length followed by its characters without a terminator. The module with a
    // null name therefore still takes 8 bytes, its crc and a zero length. The closing 16-bit zero
    // is the session type and the last 32-bit zero the item count.
    cases.push_back({"assertion, stack, modules, system description",
                     [](RecordBuilder &r) {
                         r.code(CXR_CODE_ASSERT).flags(1, 2).assertion(9, "f.c", "x > 0");
                         r.stack(2, 0x30).module(0xAB, "a").module(0xCD, nullptr);
                         r.sysDesc("sd");
                     },
                     Stream()
                         .u32(CXR_CODE_ASSERT)
                         .u32(1)
                         .u32(2)
                         .u32(9)
                         .text("f.c")
                         .text("x > 0")
                         .u32(1)
                         .u32(2)
                         .u32(0x30)
                         .u32(2)
                         .u32(0xAB)
                         .text("a")
                         .u32(0xCD)
                         .u32(0)
                         .text("sd")
                         .u16(0)
                         .u32(0)});
    cases.push_back({"session type 0 hides the other parameters", [](RecordBuilder &r) { r.app(0, 1, 2, 3, 4); },
                     Stream().fill(34, 0)});
    {
        // The 26 zero bytes cover offsets 4 to 29 and put the item count of 4 at offset 30. Item 1
        // is a bare id here, and item 9 shows that an unknown id is written without any payload.
        // The total is 34 + 4 + 68 + 20 + 4 = 130 bytes.
        Stream s = Stream().u32(CXR_CODE_ASSERT).fill(26, 0).u32(4).u32(1).u32(2);
        putSampleRegisters(s, 16);
        s.u32(3).bytes(std::vector<uint8_t>(kCode, kCode + 16)).u32(9);
        cases.push_back({"items outside an access violation",
                         [](RecordBuilder &r) {
                             r.code(CXR_CODE_ASSERT).accessType(1).registers(sampleRegisters());
                             r.codeBytes(kCode).item(9);
                         },
                         s});
    }
    {
        // The same record start, but now item 1 is followed by its single access type byte and
        // item 2 by all 17 fields. That byte leaves everything behind it unaligned, so the total
        // is 34 + 5 + 72 + 48 = 159 bytes.
        Stream s = Stream().u32(kAV).fill(26, 0).u32(3).u32(1).u8(1).u32(2);
        putSampleRegisters(s, 17);
        s.u32(4).text(longName);
        cases.push_back({"items in an access violation",
                         [&](RecordBuilder &r) {
                             r.code(kAV).accessType(1).registers(sampleRegisters());
                             r.comment(longName.c_str());
                         },
                         s});
    }
    for (const BytesCase &c : cases) {
        SCOPED_TRACE(c.name);
        RecordBuilder r;
        c.build(r);
        const Encoded e = encode(r.get());
        EXPECT_EQ(RESULT_OK, e.rc);
        EXPECT_EQ(c.expected.data(), bytesOf(e.buf));
    }
}

TEST(RecordEncode, LeavesBytesBehindTheStreamAlone) {
    RecordBuilder r;
    cxr::test::buildSampleRecord(r);
    const Encoded e = encode(r.get(), 0xAA);
    // Has to be fatal: the loop below starts at buflen, so a wrong length would make it check the
    // wrong range.
    ASSERT_EQ(63u, e.buf.buflen);
    for (std::size_t i = e.buf.buflen; i < CXR_BUF_MAX; ++i) ASSERT_EQ(0xAA, e.buf.buf[i]) << i;
}

// ---------------------------------------------------------------------
// Round trips: a record that fits encodes, decodes to what the stream
// carries, and encodes again to the same bytes.

struct RoundTripCase {
    const char *name;
    std::function<void(RecordBuilder &)> build;
    // What decoding gives back; null when it is the record itself.
    std::function<void(RecordBuilder &)> expected;
    uint32_t buflen;  // 0: not checked
};

// Uses each item kind, with access types 0 and 1 both present, and repeats the comment so that
// order and duplicates are covered too. Item 9 stands for an id without a payload.
void allItems(RecordBuilder &r) {
    r.accessType(0).accessType(1).registers(sampleRegisters()).codeBytes(kCode);
    r.comment("first comment").item(9).comment("second");
}

// Keep this small enough that the record fits together with allItems. RoundTrip requires
// RESULT_OK, so a record that outgrows 512 bytes would fail there instead of testing the fields.
void everyField(RecordBuilder &r, uint32_t code) {
    r.code(code).flags(0x10, 0x7C80ABCD).assertion(42, "src/render/device.cpp", "dev != NULL");
    r.stack(1, 0x1234).stack(0, 0x80001000u).stack(0, 0x00400010).stack(2, 0x20);
    r.module(0x12345678, "game.exe").module(0x9ABCDEF0, nullptr).module(7, "d3d.dll");
    r.sysDesc("OS 5.1 build 2600; 2 CPUs").app(7, 1, 9, 2, 13);
}

std::vector<RoundTripCase> roundTripCases() {
    std::vector<RoundTripCase> cases;
    cases.push_back({"empty record", [](RecordBuilder &) {}, nullptr, 34});
    cases.push_back({"sample record", cxr::test::buildSampleRecord, nullptr, 63});
    cases.push_back({"access violation with every field and item",
                     [](RecordBuilder &r) {
                         everyField(r, kAV);
                         allItems(r);
                     },
                     nullptr, 0});
    // Outside an access violation the access type values and access_addr are not in the stream.
    // The expected record therefore has two bare items with id 1 and registers whose access_addr
    // is zero.
    cases.push_back({"other code with every field and item",
                     [](RecordBuilder &r) {
                         everyField(r, CXR_CODE_ASSERT);
                         allItems(r);
                     },
                     [](RecordBuilder &r) {
                         everyField(r, CXR_CODE_ASSERT);
                         cxr_WIN32info_t regs = sampleRegisters();
                         regs.access_addr = 0;
                         r.item(1).item(1).registers(regs).codeBytes(kCode);
                         r.comment("first comment").item(9).comment("second");
                     },
                     0});
    // Keeps only code, line and file name: 4 for the code, 4 for the line, 4 for the text length
    // and 21 characters, 33 bytes in all.
    cases.push_back({"short form with assertion",
                     [](RecordBuilder &r) {
                         everyField(r, kShort);
                         allItems(r);
                     },
                     [](RecordBuilder &r) { r.code(kShort).assertion(42, "src/render/device.cpp", nullptr); },
                     4 + 4 + 4 + 21});
    cases.push_back({"short form without assertion", [](RecordBuilder &r) { r.code(kShort).stacks(3); },
                     [](RecordBuilder &r) { r.code(kShort); }, 4});
    // A zero length is how both a null and an empty text are stored, so the decoder cannot tell
    // them apart and gives back null. The comment item itself survives, with null data.
    cases.push_back({"empty texts come back null",
                     [](RecordBuilder &r) { r.assertion(3, "", "").module(1, "").sysDesc("").comment(""); },
                     [](RecordBuilder &r) { r.assertion(3, nullptr, nullptr).module(1, nullptr).comment(nullptr); },
                     0});
    cases.push_back({"assertion texts need a line", [](RecordBuilder &r) { r.assertion(0, "f.c", "t"); },
                     [](RecordBuilder &) {}, 34});
    cases.push_back({"session type 0 drops the other parameters", [](RecordBuilder &r) { r.app(0, 1, 2, 3, 4); },
                     [](RecordBuilder &) {}, 34});
    // The largest stack that fits along with the rest of an empty record: 34 + 59 * 8 = 506. One
    // more entry would need 514 bytes, which is the first case in cutCases.
    cases.push_back({"59 stack entries fill 506 bytes", [](RecordBuilder &r) { r.stacks(59); }, nullptr, 506});
    // Items that lack the payload their id needs carry no information;
    // they are left out rather than written with invented contents.
    cases.push_back({"items without their payload are left out",
                     [](RecordBuilder &r) { r.code(kAV).item(1).comment("kept").item(2).item(3).item(9); },
                     [](RecordBuilder &r) { r.code(kAV).comment("kept").item(9); }, 34 + 4 + 8 + 4});
    cases.push_back({"access type needs no payload outside an access violation",
                     [](RecordBuilder &r) { r.code(CXR_CODE_ASSERT).item(1).item(2).item(3); },
                     [](RecordBuilder &r) { r.code(CXR_CODE_ASSERT).item(1); }, 34 + 4});
    return cases;
}

TEST(RecordEncode, RoundTrip) {
    for (const RoundTripCase &c : roundTripCases()) {
        SCOPED_TRACE(c.name);
        RecordBuilder in;
        c.build(in);
        const Encoded first = encode(in.get(), 0xAA);
        // Fatal, because the remaining steps assume a whole stream. It also ends the loop, so
        // later cases do not run after such a failure.
        ASSERT_EQ(RESULT_OK, first.rc);
        if (c.buflen != 0) {
            EXPECT_EQ(c.buflen, first.buf.buflen);
        }

        // The same record into the same buffer again.
        cxr_buf_t again = first.buf;
        ASSERT_EQ(RESULT_OK, cxr_writeOutputStream(in.get(), &again));
        // Compares the whole struct, including the bytes behind buflen, so a second run may not
        // leave anything different there.
        EXPECT_EQ(0, std::memcmp(&first.buf, &again, sizeof again));

        Decoded d(first.buf);
        ASSERT_EQ(RESULT_OK, d.rc);
        // An empty std::function tests false, which is how a case says that the input record
        // itself is expected back.
        if (c.expected) {
            RecordBuilder want;
            c.expected(want);
            expectSameRecord(want.rec(), d.cxr);
        } else {
            expectSameRecord(in.rec(), d.cxr);
        }

        // The other prefill matters: a byte that was counted in buflen but never written would be
        // 0xAA in the first stream and 0x55 in this one.
        const Encoded second = encode(&d.cxr, 0x55);
        ASSERT_EQ(RESULT_OK, second.rc);
        EXPECT_EQ(bytesOf(first.buf), bytesOf(second.buf));
    }
}

// ---------------------------------------------------------------------
// Cut buffers: where the encoding stops, what it reports, and how the
// decoder reads what was kept.

struct CutCase {
    const char *name;
    std::function<void(RecordBuilder &)> build;
    dp_result_t encodeRc;
    uint32_t buflen;
    dp_result_t decodeRc;
    // Gets the raw buffer besides the decoded record, so that a check can tell a count the encoder
    // corrected in the stream from one the decoder worked out.
    std::function<void(const cxr_t &, const cxr_buf_t &)> check;
};

// The long strings are captured by value because the returned cases outlive this function's
// locals.
std::vector<CutCase> cutCases() {
    const std::string s600(600, 'm');
    const std::string c1000(1000, 'c');
    std::vector<CutCase> cases;

    // Stopped at the info count: the decoder takes the record as whole.
    cases.push_back({"60 stack entries", [](RecordBuilder &r) { r.stacks(60); }, RESULT_TRUNCATED, 510, RESULT_OK,
                     [](const cxr_t &d, const cxr_buf_t &) {
                         ASSERT_EQ(60u, d.nstk);
                         EXPECT_EQ(0x1000u + 0x10 * 59, d.stk[59].offset_addr);
                         EXPECT_EQ(0u, d.ninfo);
                     }});
    for (uint32_t left = 0; left <= 3; ++left) {
        static const char *names[] = {"info count, 3 bytes left", "info count, 2 bytes left", "info count, 1 byte left",
                                      "info count, no byte left"};
        // With 59 stack entries everything but the item count takes 502 bytes, so a description of
        // 7 + left characters ends at 509 + left. This steps through 3, 2, 1 and 0 free bytes. The
        // last step ends at 512 and still decodes as OK, because the position of the cut decides,
        // not the length alone.
        cases.push_back(
            {names[left],
             [left](RecordBuilder &r) { r.stacks(59).sysDesc(std::string(7 + left, 's').c_str()).comment("x"); },
             RESULT_TRUNCATED, 509 + left, RESULT_OK,
             [left](const cxr_t &d, const cxr_buf_t &) {
                 EXPECT_EQ(59u, d.nstk);
                 EXPECT_EQ(std::string(7 + left, 's'), str(d.systemDesc));
                 EXPECT_EQ(0u, d.ninfo);
                 EXPECT_EQ(nullptr, d.info);
             }});
    }

    // A cut text as the record's last field.
    cases.push_back({"1,000-character comment", [c1000](RecordBuilder &r) { r.comment(c1000.c_str()); }, RESULT_OK, 512,
                     RESULT_OK,
                     [c1000](const cxr_t &d, const cxr_buf_t &) {
                         ASSERT_EQ(1u, d.ninfo);
                         EXPECT_EQ(c1000.substr(0, 470), str(d.info[0].data));
                     }});
    // The text starts at byte 12 here, after code, line and length, so 500 characters are kept.
    // The file name is the short form's last field, hence OK.
    cases.push_back({"short form, 1,000-character file name",
                     [c1000](RecordBuilder &r) { r.code(kShort).assertion(5, c1000.c_str(), nullptr); }, RESULT_OK, 512,
                     RESULT_OK,
                     [c1000](const cxr_t &d, const cxr_buf_t &) {
                         EXPECT_EQ(5u, d.assertln);
                         EXPECT_EQ(c1000.substr(0, 500), str(d.assertfile));
                     }});

    // Filled to the last byte elsewhere.
    cases.push_back({"61 stack entries", [](RecordBuilder &r) { r.stacks(61); }, RESULT_TRUNCATED, 512,
                     RESULT_TRUNCATED,
                     [](const cxr_t &d, const cxr_buf_t &) {
                         ASSERT_EQ(61u, d.nstk);
                         EXPECT_EQ(0x1000u + 0x10 * 60, d.stk[60].offset_addr);
                     }});
    // The item count is not lowered to the items that fit: it stays 2, and the second item comes
    // back with id 0 and null data.
    cases.push_back({"cut comment before a second item",
                     [c1000](RecordBuilder &r) { r.comment(c1000.c_str()).comment("next"); }, RESULT_TRUNCATED, 512,
                     RESULT_TRUNCATED,
                     [c1000](const cxr_t &d, const cxr_buf_t &b) {
                         EXPECT_EQ(2u, countAt(b, 30));
                         ASSERT_EQ(2u, d.ninfo);
                         EXPECT_EQ(c1000.substr(0, 470), str(d.info[0].data));
                         EXPECT_EQ(0u, d.info[1].id);
                         EXPECT_EQ(nullptr, d.info[1].data);
                     }});
    // The description ends the fixed part at 34 + 410 = 444, the item id takes it to 448, and 16
    // register fields of 4 bytes end exactly at 512. The registers are whole, so only the next
    // item is missing.
    cases.push_back({"registers ending at byte 512 before another item",
                     [](RecordBuilder &r) {
                         r.sysDesc(std::string(410, 's').c_str()).registers(sampleRegisters());
                         r.comment("next");
                     },
                     RESULT_TRUNCATED, 512, RESULT_TRUNCATED,
                     [](const cxr_t &d, const cxr_buf_t &) {
                         ASSERT_EQ(2u, d.ninfo);
                         const auto *regs = static_cast<const cxr_WIN32info_t *>(d.info[0].data);
                         ASSERT_NE(nullptr, regs);
                         EXPECT_EQ(sampleRegisters().contextFlags, regs->contextFlags);
                         EXPECT_EQ(0u, d.info[1].id);
                     }});
    // The file name starts at byte 20 and keeps 492 characters. The assertion text and the stack
    // that follow read back as null and zero.
    cases.push_back({"cut assertion file leaves no room",
                     [c1000](RecordBuilder &r) { r.assertion(1, c1000.c_str(), "t").stacks(2); }, RESULT_TRUNCATED, 512,
                     RESULT_TRUNCATED,
                     [c1000](const cxr_t &d, const cxr_buf_t &) {
                         EXPECT_EQ(c1000.substr(0, 492), str(d.assertfile));
                         EXPECT_EQ(nullptr, d.asserttxt);
                         EXPECT_EQ(0u, d.nstk);
                     }});
    // The name starts at byte 32, after the count at 20, the crc and the length, which leaves 480
    // characters. Unlike the item count, the module count is lowered to the one module that was
    // kept.
    cases.push_back({"cut module name drops the next module",
                     [s600](RecordBuilder &r) { r.module(0xAA, s600.c_str()).module(0xBB, "b"); }, RESULT_TRUNCATED,
                     512, RESULT_TRUNCATED,
                     [s600](const cxr_t &d, const cxr_buf_t &b) {
                         EXPECT_EQ(1u, countAt(b, 20));
                         ASSERT_EQ(1u, d.nmod);
                         EXPECT_EQ(0xAAu, d.mod[0].crc);
                         EXPECT_EQ(s600.substr(0, 480), str(d.mod[0].name));
                     }});
    // Being the last module does not make the name the last field: description, session type and
    // item count still follow, so this is TRUNCATED where a cut final comment is OK.
    cases.push_back({"cut name of the last module", [s600](RecordBuilder &r) { r.module(0xAA, s600.c_str()); },
                     RESULT_TRUNCATED, 512, RESULT_TRUNCATED,
                     [](const cxr_t &d, const cxr_buf_t &b) {
                         EXPECT_EQ(1u, countAt(b, 20));
                         ASSERT_EQ(1u, d.nmod);
                         EXPECT_EQ(nullptr, d.systemDesc);
                     }});

    // Bytes left over: the decoder runs out of data before 512.
    cases.push_back({"62 stack entries", [](RecordBuilder &r) { r.stacks(62); }, RESULT_TRUNCATED, 508, RESULT_FAILED,
                     [](const cxr_t &d, const cxr_buf_t &b) {
                         EXPECT_EQ(61u, countAt(b, 16));
                         // The dropped entry's mod_index lies behind buflen.
                         EXPECT_EQ(61u % 3, countAt(b, 508));
                         ASSERT_EQ(61u, d.nstk);
                         EXPECT_EQ(0x1000u + 0x10 * 60, d.stk[60].offset_addr);
                         EXPECT_EQ(0u, d.nmod);
                     }});
    // The item id ends at 34 + 464 + 4 = 502 and the 16-byte block is not split to fill the 10
    // bytes left. The id stays in the stream, so the decoder still reports an item 3.
    cases.push_back({"code block with 10 bytes left",
                     [](RecordBuilder &r) { r.sysDesc(std::string(464, 's').c_str()).codeBytes(kCode); },
                     RESULT_TRUNCATED, 502, RESULT_FAILED,
                     [](const cxr_t &d, const cxr_buf_t &b) {
                         EXPECT_EQ(3u, countAt(b, 498));
                         ASSERT_EQ(1u, d.ninfo);
                         EXPECT_EQ(3u, d.info[0].id);
                     }});
    // Registers, unlike a code block, are cut between fields. The id ends at 482, seven fields end
    // at 510, and eip as the eighth finds 2 bytes and reads back as zero.
    cases.push_back({"registers cut after seven fields",
                     [](RecordBuilder &r) { r.sysDesc(std::string(444, 's').c_str()).registers(sampleRegisters()); },
                     RESULT_TRUNCATED, 510, RESULT_FAILED,
                     [](const cxr_t &d, const cxr_buf_t &) {
                         ASSERT_EQ(1u, d.ninfo);
                         const auto *regs = static_cast<const cxr_WIN32info_t *>(d.info[0].data);
                         ASSERT_NE(nullptr, regs);
                         EXPECT_EQ(sampleRegisters().ebp, regs->ebp);
                         EXPECT_EQ(0u, regs->eip);
                     }});
    // The info count stays whole; when the bytes after it cannot hold
    // even the items' ids, the decoder refuses the table altogether.
    cases.push_back({"200 items of an unknown id",
                     [](RecordBuilder &r) {
                         for (int i = 0; i < 200; ++i) r.item(9);
                     },
                     RESULT_TRUNCATED, 34 + 119 * 4, RESULT_FAILED,
                     [](const cxr_t &d, const cxr_buf_t &b) {
                         EXPECT_EQ(200u, countAt(b, 30));
                         EXPECT_EQ(0u, d.ninfo);
                         EXPECT_EQ(nullptr, d.info);
                     }});
    return cases;
}

TEST(RecordEncode, CutBuffers) {
    for (const CutCase &c : cutCases()) {
        SCOPED_TRACE(c.name);
        RecordBuilder r;
        c.build(r);
        const Encoded e = encode(r.get());
        EXPECT_EQ(c.encodeRc, e.rc);
        EXPECT_EQ(c.buflen, e.buf.buflen);
        Decoded d(e.buf);
        EXPECT_EQ(c.decodeRc, d.rc);
        // A fatal assertion inside check leaves only that function, so the second encoding and the
        // remaining cases still run.
        c.check(d.cxr, e.buf);
        // Encoding never changes the record, so a second run agrees.
        const Encoded again = encode(r.get());
        EXPECT_EQ(bytesOf(e.buf), bytesOf(again.buf));
    }
}

// ---------------------------------------------------------------------
// Records far larger than the buffer.

TEST(RecordEncode, OversizedRecordsStayInsideTheBuffer) {
    const std::string big(10000, 'z');
    const std::vector<std::pair<const char *, std::function<void(RecordBuilder &)>>> cases = {
        {"long texts everywhere",
         [&](RecordBuilder &r) {
             r.code(kAV).assertion(5, big.c_str(), big.c_str()).stack(1, 1);
             r.module(1, big.c_str()).sysDesc(big.c_str()).app(1, 1, 1, 1, 1);
             r.comment(big.c_str()).comment(big.c_str());
         }},
        {"thousands of stack entries", [](RecordBuilder &r) { r.stacks(5000).module(1, "m"); }},
        {"thousands of modules",
         [](RecordBuilder &r) {
             // The names grow with the index, so the cut does not fall on a regular boundary: ten
             // modules of 16 bytes and 19 of 17 bytes end at byte 507, and the next one does not
             // fit.
             for (uint32_t i = 0; i < 3000; ++i) r.module(i, ("module_" + std::to_string(i)).c_str());
         }},
        {"thousands of items",
         [](RecordBuilder &r) {
             r.code(kAV);
             for (int i = 0; i < 1000; ++i) {
                 // One round takes 5 + 72 + 20 + 9 + 4 = 110 bytes, so the end of the buffer falls
                 // inside the fifth round.
                 r.accessType(1).registers(sampleRegisters()).codeBytes(kCode).comment("c").item(77);
             }
         }},
        {"long short-form file name", [&](RecordBuilder &r) { r.code(kShort).assertion(1, big.c_str(), big.c_str()); }},
    };
    for (const auto &[name, build] : cases) {
        SCOPED_TRACE(name);
        RecordBuilder r;
        build(r);
        const Encoded e = encode(r.get());
        // OK is possible as well as TRUNCATED: the short-form case loses only the tail of its last
        // field.
        EXPECT_TRUE(e.rc == RESULT_TRUNCATED || e.rc == RESULT_OK) << e.rc;
        EXPECT_LE(e.buf.buflen, static_cast<uint32_t>(CXR_BUF_MAX));
        Decoded d(e.buf);
        EXPECT_TRUE(d.rc == RESULT_OK || d.rc == RESULT_TRUNCATED || d.rc == RESULT_FAILED) << d.rc;
        // Whatever was kept decodes to the record's own leading values.
        EXPECT_EQ(r.rec().retcode, d.cxr.retcode);
        // Runs over the decoded count, not the record's 5000 entries, because the entries that
        // were dropped have nothing to compare with.
        for (uint32_t i = 0; i < d.cxr.nstk; ++i) {
            EXPECT_EQ(r.rec().stk[i].offset_addr, d.cxr.stk[i].offset_addr);
        }
        for (uint32_t i = 0; i < d.cxr.nmod; ++i) {
            EXPECT_EQ(r.rec().mod[i].crc, d.cxr.mod[i].crc);
        }
    }
}

}  // namespace
