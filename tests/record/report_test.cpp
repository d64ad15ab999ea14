/*
 * Pins the text that cxr_toString makes from a crash record, and how that text is copied to the
 * caller. A test fills a record through RecordBuilder, adds symbols with setModfunc where it needs
 * them, and compares the complete report that render returns. An access violation with nothing
 * else in the record gives kAvLine followed by kNoStack, so many expectations are built around
 * these two. The last tests work with lengths near 4096 characters, where some sections are
 * written only if a sum of their parts stays within a limit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "support/fail_alloc.h"
#include "support/record_builder.h"

namespace {

using cxr::test::RecordBuilder;

// Renders the whole report and checks the copy-out contract on the way.
std::string render(const cxr_t &r) {
    // The fill is not zero, so the text can end only where the call put a terminator.
    std::vector<char> buf(1 << 16, '\x7f');
    unsigned len = static_cast<unsigned>(buf.size());
    const int result = cxr_toString(&r, buf.data(), &len);
    const std::string text(buf.data());
    // Both numbers include the terminator. They agree here because the text fits; with a short
    // buffer the result is the full size and len only what was stored.
    EXPECT_EQ(result, static_cast<int>(text.size() + 1));
    EXPECT_EQ(len, text.size() + 1);
    return text;
}

// Fills modfunc[i] as symbolization does, making a zeroed table of nstk
// entries first. Stack entries are added before.
void setModfunc(cxr_t &r, uint32_t i, const char *name, uint32_t offset_addr, uint32_t load_addr, const char *mappath) {
    // The size is taken from nstk on the first call: with two stack entries, i may be 0 or 1.
    // Slots not filled stay zero, which the report shows in the unresolved form.
    if (r.modfunc == nullptr) r.modfunc = static_cast<cxr_modfunc_t *>(std::calloc(r.nstk, sizeof(cxr_modfunc_t)));
    ASSERT_NE(r.modfunc, nullptr);
    // The texts are heap copies, so callers may pass literals or short-lived strings. Fill a slot
    // once, since a second call would lose the earlier copies.
    r.modfunc[i] =
        cxr_modfunc_t{name ? strdup(name) : nullptr, offset_addr, load_addr, mappath ? strdup(mappath) : nullptr};
}

const std::string kAvLine = "excDesc: Access violation, retFlag:0\n";
const std::string kNoStack = "Stack CRC: 0000-0000\n";

TEST(Report, AccessViolationWithItems) {
    RecordBuilder rec;
    cxr_t &r = *rec.get();
    r.retcode = CXR_CODE_ACCESS_VIOLATION;
    r.retaddr = 0x401000;
    rec.accessType(1);
    cxr_WIN32info_t regs{};
    regs.eax = 1, regs.ebx = 2, regs.ecx = 3, regs.edx = 4, regs.esi = 5, regs.edi = 6;
    regs.ebp = 7, regs.eip = 8, regs.esp = 9, regs.segCs = 0x1b, regs.segSs = 0x23;
    regs.segDs = 0x23, regs.segEs = 0x2b, regs.segFs = 0x3b, regs.segGs = 0;
    regs.contextFlags = 0x1003f, regs.access_addr = 0xdeadbeef;
    rec.registers(regs);
    unsigned char code[16];
    // Multiples of 17 have two equal hex digits, from 00 up to 15 * 17 = 255, or ff.
    for (int i = 0; i < 16; ++i) code[i] = static_cast<unsigned char>(i * 17);
    rec.codeBytes(code);
    rec.comment("hi there");
    r.app = cxr_appParam_t{3, 1, 0, 2, 5};
    // Each version is two hex numbers split into 16-bit halves: 10002 gives 1.2 and 30004 gives
    // 3.4.
    rec.sysDesc("A,a.drv,10002,30004;OS 5.1");
    rec.module(0x12345678, "app.exe");
    // Module numbers start at 1. Without a modfunc table the absolute address shows as 0 and the
    // entry's value goes in the mod_off column.
    rec.stack(1, 0x1000);

    EXPECT_EQ(render(r),
              "excDesc: Access violation, retFlag:0, retAddr:401000\n"
              " Access violation type: write\n"
              " Access violation addr: deadbeef\n"
              "Reg: ax:00000001 bx:00000002 cx:00000003 dx:00000004 si:00000005 di:00000006\n"
              "Reg: bp:00000007 sp:00000009 ip:00000008 cs:0000001b ss:00000023\n"
              "Reg: ds:00000023 es:0000002b fs:0000003b gs:00000000 ContextFlags:0001003f\n"
              "Bytes at cs:ip: 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff \n"
              "User Comment:hi there\n"
              "SessType: 3, Plat: 1, Lang: 0, Vers: 2.5\n"
              "System Description:\n"
              " A: a.drv (1.2.3.4)\n"
              " OS 5.1\n"
              "\n"
              "Stack CRC: 6516-D4AC\n"
              "Call stack:\n"
              " abs_addr  mod_off func_off\n"
              "        0     1000        0  app.exe(crc:12345678)\n");
}

TEST(Report, ItemsThatDependOnTheCode) {
    RecordBuilder rec;
    cxr_t &r = *rec.get();
    r.retcode = 0xC0000094;
    rec.accessType(1);  // not an access violation: silent
    cxr_WIN32info_t regs{};
    // The address 0x55 must not show up, because its line belongs to access violations. An eip
    // alone gives no byte dump either; that needs the code bytes item.
    regs.eip = 0x401234, regs.access_addr = 0x55;
    rec.registers(regs);
    rec.item(9);                            // unknown id: silent
    rec.comment(nullptr);                   // empty comment as decoded
    r.app = cxr_appParam_t{0, 5, 6, 7, 8};  // no session type: no line
    EXPECT_EQ(render(r),
              "excDesc: Integer divide by zero, retFlag:0\n"
              "Reg: ax:00000000 bx:00000000 cx:00000000 dx:00000000 si:00000000 di:00000000\n"
              "Reg: bp:00000000 sp:00000000 ip:00401234 cs:00000000 ss:00000000\n"
              "Reg: ds:00000000 es:00000000 fs:00000000 gs:00000000 ContextFlags:00000000\n"
              "User Comment:\n" +
                  kNoStack);

    // The access type comes from its own item but the address from the registers, so without
    // registers only the type line appears.
    RecordBuilder av;
    av.get()->retcode = CXR_CODE_ACCESS_VIOLATION;
    av.accessType(0);
    EXPECT_EQ(render(*av.get()), kAvLine + " Access violation type: read\n" + kNoStack);
}

TEST(Report, ExceptionLine) {
    // The flag prints in hex, 0x10 as 10, and the address only when it is not 0. An assertion also
    // drops a flag of 0, where other codes print retFlag:0.
    struct Case {
        uint32_t code, flag, addr;
        const char *line;
    } cases[] = {
        {CXR_CODE_ACCESS_VIOLATION, 0, 0, "excDesc: Access violation, retFlag:0\n"},
        {0xC00000FD, 0x1, 0xabc, "excDesc: Stack overflow, retFlag:1, retAddr:abc\n"},
        {0xE0000003, 0x10, 0, "excDesc: Unknown exception; code e0000003, retFlag:10\n"},
        {CXR_CODE_ASSERT, 0, 0, "excDesc: assertion failure\n"},
        {CXR_CODE_ASSERT, 0x80, 0x401000, "excDesc: assertion failure, retFlag:80, retAddr:401000\n"},
    };
    for (const Case &c : cases) {
        RecordBuilder rec;
        rec.get()->retcode = c.code, rec.get()->retflag = c.flag, rec.get()->retaddr = c.addr;
        EXPECT_EQ(render(*rec.get()), c.line + kNoStack);
    }
}

TEST(Report, AssertionLine) {
    // A line of 0 hides the whole assertion line, even with file and text set. The number prints
    // as signed, so 0xFFFFFFFF shows as -1, and an empty file or text is left out just like a null
    // one.
    struct Case {
        uint32_t line;
        const char *file, *text;
        const char *shown;
    } cases[] = {
        {42, "a.c", "x > 0", "assert: line 42, file a.c, text x > 0\n"},
        {42, "", "x", "assert: line 42, text x\n"},
        {42, "a.c", "", "assert: line 42, file a.c\n"},
        {42, nullptr, nullptr, "assert: line 42\n"},
        {0xFFFFFFFF, nullptr, nullptr, "assert: line -1\n"},
        {0, "a.c", "x > 0", ""},
    };
    for (const Case &c : cases) {
        RecordBuilder rec;
        rec.get()->retcode = CXR_CODE_ASSERT;
        rec.assertion(c.line, c.file, c.text);
        EXPECT_EQ(render(*rec.get()), "excDesc: assertion failure\n" + std::string(c.shown) + kNoStack);
    }
}

TEST(Report, HandlerFaultShowsOnlyItsLine) {
    struct Case {
        uint32_t line;
        const char *file;
        const char *report;
    } cases[] = {
        {0, "a.c", "excDesc: cxr-caused exception\n"},
        {12, "a.c", "excDesc: cxr-caused exception\n line 12, file a.c\n"},
        {12, "", "excDesc: cxr-caused exception\n line 12\n"},
        {12, nullptr, "excDesc: cxr-caused exception\n line 12\n"},
    };
    for (const Case &c : cases) {
        RecordBuilder rec;
        cxr_t &r = *rec.get();
        r.retcode = CXR_CODE_HANDLER_FAULT;
        // These fields and the items below would add text to other reports. Here even the
        // signature line is left out, so this report has no fixed tail.
        r.retflag = 1, r.retaddr = 0x1000;
        rec.assertion(c.line, c.file, "never shown");
        rec.comment("never shown");
        r.app = cxr_appParam_t{1, 1, 1, 1, 1};
        rec.sysDesc("never shown");
        rec.module(1, "m");
        rec.stack(1, 2);
        EXPECT_EQ(render(r), c.report);
    }
    RecordBuilder bare;
    bare.get()->retcode = CXR_CODE_HANDLER_FAULT;
    char buf[64];
    unsigned len = sizeof buf;
    EXPECT_EQ(cxr_toString(bare.get(), buf, &len), 31);
}

TEST(Report, ResolvedAndUnresolvedStackLines) {
    RecordBuilder rec;
    cxr_t &r = *rec.get();
    r.retcode = CXR_CODE_ACCESS_VIOLATION;
    rec.module(0x12345678, "app.exe");
    rec.module(0x9ABCDEF0, "b.dll");
    rec.stack(1, 0x1000);
    rec.stack(2, 0x20);
    rec.stack(0, 0x80000001);
    rec.stack(0, 0x1234);
    // Resolved in its module's map.
    setModfunc(r, 0, "main", 0x10, 0x401000, "maps/app");
    // No function found, but the module is known: crc form. The map took
    // the entry's value as an absolute address, so the module offset is 0.
    setModfunc(r, 1, "(unknown)", 0, 0x20, "(unknown)");
    // Not resolved at all.
    setModfunc(r, 2, nullptr, 0, 0, "maps/x");
    // Neither module nor function known: plain form.
    setModfunc(r, 3, "(unknown)", 0, 0x1234, "(unknown)");

    // Only the first two entries have a module, so they alone feed the signature. In the resolved
    // lines abs_addr is load_addr and func_off is offset_addr; the third entry has no function
    // name, so its map path is ignored.
    EXPECT_EQ(render(r), kAvLine +
                             "Stack CRC: 0092-9C01\n"
                             "Call stack:\n"
                             " abs_addr  mod_off func_off\n"
                             "   401000     1000       10  app.exe  main  maps/app\n"
                             "       20        0        0  b.dll(crc:9abcdef0)  (unknown)  (unknown)\n"
                             "        0 80000001        0  (kernel)\n"
                             "     1234        0        0  (unknown)  (unknown)  (unknown)\n");
}

TEST(Report, StackWithoutSymbols) {
    RecordBuilder rec;
    cxr_t &r = *rec.get();
    r.retcode = CXR_CODE_ACCESS_VIOLATION;
    rec.module(0x12345678, "app.exe");
    // Checksum 0 means the crc part is left out. A missing name reads (unknown), and its checksum
    // is padded to eight places with spaces.
    rec.module(0, "z.dll");
    rec.module(0x55, nullptr);
    rec.stack(1, 0x1000);
    rec.stack(2, 0x30);
    rec.stack(3, 0x50);
    rec.stack(4, 0x40);  // beyond the modules: no signature either
    // The entry with module 4 of 3 makes the signature 0 for the whole stack, yet its line is
    // still listed.
    EXPECT_EQ(render(r), kAvLine + kNoStack +
                             "Call stack:\n"
                             " abs_addr  mod_off func_off\n"
                             "        0     1000        0  app.exe(crc:12345678)\n"
                             "        0       30        0  z.dll\n"
                             "        0       50        0  (unknown)(crc:      55)\n"
                             "        0       40        0  (unknown)\n");

    RecordBuilder noModules;  // a stack but no module list: no stack section
    noModules.get()->retcode = CXR_CODE_ACCESS_VIOLATION;
    noModules.stack(0, 0x1234);
    EXPECT_EQ(render(*noModules.get()), kAvLine + kNoStack);
}

TEST(Report, SystemDescriptionSections) {
    struct Case {
        const char *desc;
        std::string shown;
    } cases[] = {
        {"@@##", "Caller Comment:\n \nSystem Description:\n \n\n"},
        {"me@@##A,a,1,1|junk;x", "Caller Comment:\n me\nSystem Description:\n A: a (0.1.0.1)\n x\n\n"},
        {"plain text", "System Description:\n plain text\n\n"},
        {"", ""},
    };
    for (const Case &c : cases) {
        RecordBuilder rec;
        rec.get()->retcode = CXR_CODE_ACCESS_VIOLATION;
        rec.sysDesc(c.desc);
        EXPECT_EQ(render(*rec.get()), kAvLine + c.shown + kNoStack) << c.desc;
    }
}

TEST(Report, UnparsedDescriptionWhenTheParserRunsOutOfMemory) {
    // Allocation 0 is the comment copy, 1 the formatted text.
    for (unsigned long failAt : {0ul, 1ul}) {
        RecordBuilder rec;
        rec.get()->retcode = CXR_CODE_ACCESS_VIOLATION;
        rec.sysDesc("note@@##A,a,1,1");
        std::string text;
        {
            cxr::test::FailAllocation fail(failAt);
            text = render(*rec.get());
        }
        // The raw text is printed with no leading space or closing blank line. With failure 1 the
        // comment copy had already been made, yet no caller comment section appears.
        EXPECT_EQ(text, kAvLine + "System Description:\nnote@@##A,a,1,1\n" + kNoStack);
    }
}

TEST(Report, CopyOut) {
    RecordBuilder rec;
    rec.get()->retcode = CXR_CODE_HANDLER_FAULT;
    const std::string full = "excDesc: cxr-caused exception\n";
    const unsigned size = static_cast<unsigned>(full.size() + 1);

    struct Case {
        unsigned len;     // on entry
        unsigned stored;  // on return
    } cases[] = {{1, 1}, {10, 10}, {size - 1, size - 1}, {size, size}, {size + 1, size}, {4096, size}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        std::vector<char> buf(c.len + 8, '\x7f');
        unsigned len = c.len;
        // The result is the full 31, terminator included, whatever the buffer holds, so a caller
        // sees a cut text by result being larger than len. With len 10, nine characters and a
        // terminator are stored.
        EXPECT_EQ(cxr_toString(rec.get(), buf.data(), &len), static_cast<int>(size));
        EXPECT_EQ(len, c.stored);
        EXPECT_EQ(std::string(buf.data()), full.substr(0, c.stored - 1));
        for (std::size_t i = c.stored; i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x7f') << i;
    }
}

TEST(Report, MissingArgumentsDoNothing) {
    RecordBuilder rec;
    char buf[8] = "xxxxxxx";
    unsigned len = sizeof buf;
    EXPECT_EQ(cxr_toString(nullptr, buf, &len), 0);
    EXPECT_EQ(cxr_toString(rec.get(), nullptr, &len), 0);
    EXPECT_EQ(cxr_toString(rec.get(), buf, nullptr), 0);
    EXPECT_EQ(len, sizeof buf);
    unsigned zero = 0;
    EXPECT_EQ(cxr_toString(rec.get(), buf, &zero), 0);
    EXPECT_EQ(zero, 0u);
    EXPECT_STREQ(buf, "xxxxxxx");
}

// The room checks, at the limits. Before the description the report of an
// access-violation record with flag 0 holds kAvLine: L = 37.
TEST(Report, CommentAndDescriptionRoomChecks) {
    ASSERT_EQ(kAvLine.size(), 37u);
    const std::string c4036(4036, 'c'), c4037(4037, 'c');
    const std::string d4034(4034, 'd'), d4035(4035, 'd');
    struct Case {
        std::string desc;
        std::string shown;
    } cases[] = {
        // 37 + 4036 + 22 = 4095: written. The description that follows
        // (one blank line) no longer fits.
        {c4036 + "@@##", "Caller Comment:\n " + c4036 + "\n"},
        // 37 + 4037 + 22 = 4096: left out; the description still fits.
        {c4037 + "@@##", "System Description:\n \n\n"},
        // The formatted description " ddd...\n": 37 + (4034 + 2) + 22 = 4095.
        {d4034, "System Description:\n " + d4034 + "\n\n"},
        {d4035, ""},
    };
    // The 22 in the sum is more than the comment section adds: title 16, space and newline make
    // 18, so the first report has 37 + 4036 + 18 = 4091 characters there. The signature line has
    // no room check and follows in each case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc.size());
        RecordBuilder rec;
        rec.get()->retcode = CXR_CODE_ACCESS_VIOLATION;
        rec.sysDesc(c.desc.c_str());
        EXPECT_EQ(render(*rec.get()), kAvLine + c.shown + kNoStack);
    }
}

TEST(Report, StackHeaderRoomChecks) {
    // An assertion text of t characters puts L at 80 + t before the stack.
    struct Case {
        std::size_t L;
        // Title and column header are checked separately: at 4055 the title passes, but 4055 + 12
        // + 29 = 4096 stops the header.
        bool title, header;
    } cases[] = {
        {4082, true, false},  // 4082 + 13 = 4095
        {4083, false, false},
        {4054, true, true},  // 4054 + 12 + 29 = 4095
        {4055, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.L);
        RecordBuilder rec;
        cxr_t &r = *rec.get();
        r.retcode = CXR_CODE_ACCESS_VIOLATION;
        const std::string text(c.L - 80, 't');
        rec.assertion(1, nullptr, text.c_str());
        rec.module(0x12345678, "m");
        rec.stack(1, 0x1000);
        const std::string base = kAvLine + "assert: line 1, text " + text + "\n" + "Stack CRC: 6516-D4AC\n";
        ASSERT_EQ(base.size(), c.L);
        // No stack line fits after the headers in any of these cases.
        EXPECT_EQ(render(r),
                  base + (c.title ? "Call stack:\n" : "") + (c.header ? " abs_addr  mod_off func_off\n" : ""));
    }
}

// A stack line is written when its sum is at most 4096. A line that does
// not fit ends the listing, even when the next one (short) would fit.
TEST(Report, StackLineRoomChecks) {
    enum Form { kPlain, kCrc, kUnresolvedCrc, kUnresolvedPlain };
    struct Shape {
        Form form;
        // Three columns of 9 characters make 27. A plain line adds three double spaces and a
        // newline, 34; a crc adds 14, as in (crc:12345678).
        std::size_t lineFixed;  // characters of the line besides the variable text
        // For a module without a crc the check still reserves those 14 characters, 30 + 14 = 44,
        // so that report stops at 4082.
        std::size_t sumFixed;   // what the room check adds to L besides it
    } shapes[] = {
        {kPlain, 34 + 5 + 1, 34 + 5 + 1},  // M "m.dll", mappath "p", name varies
        {kCrc, 48 + 5 + 9, 48 + 5 + 9},    // M "m.dll", name "(unknown)", mappath varies
        {kUnresolvedCrc, 44, 44},          // module name varies, crc shown
        {kUnresolvedPlain, 30, 44},        // module name varies, no crc
    };

    // The first entry is the line under test; the second stays short to show that nothing is
    // listed after a line that does not fit. Both are added before setModfunc, which sizes its
    // table from them.
    auto build = [](RecordBuilder &rec, Form form, std::size_t v) {
        cxr_t &r = *rec.get();
        r.retcode = CXR_CODE_ACCESS_VIOLATION;
        const std::string var(v, 'v');
        const bool nameVaries = form == kUnresolvedCrc || form == kUnresolvedPlain;
        rec.module(form == kUnresolvedPlain ? 0 : 0x12345678, nameVaries ? var.c_str() : "m.dll");
        rec.stack(1, 0x1000);
        rec.stack(0, 0x10);  // short, "(unknown)"
        if (form == kPlain) setModfunc(r, 0, var.c_str(), 4, 0x401000, "p");
        if (form == kCrc) setModfunc(r, 0, "(unknown)", 0, 0x401000, var.c_str());
    };

    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.form);
        // With a very long variable text no line fits: the report ends
        // right after the column header.
        RecordBuilder longRec;
        build(longRec, s.form, 5000);
        const std::string prefix = render(*longRec.get());
        ASSERT_TRUE(prefix.ends_with("Call stack:\n abs_addr  mod_off func_off\n"));
        // The variable text occurs only in the stack line, so the prefix is the same for any
        // length: 37 + 21 + 12 + 28 = 98. For kPlain that leaves 4096 - 98 - 40 = 3958 characters.
        const std::size_t P = prefix.size();
        const std::size_t vFit = 4096 - P - s.sumFixed;
        const std::string var(vFit, 'v');
        // Indexed by Form, so the order must match the enum.
        const std::string tail[] = {
            "  m.dll  " + var + "  p\n",
            "  m.dll(crc:12345678)  (unknown)  " + var + "\n",
            "  " + var + "(crc:12345678)\n",
            "  " + var + "\n",
        };

        RecordBuilder fits;
        build(fits, s.form, vFit);
        const std::string shown = render(*fits.get());
        EXPECT_EQ(shown.substr(0, P), prefix);
        // The line and nothing after it.
        EXPECT_EQ(shown.size(), P + s.lineFixed + vFit);
        EXPECT_TRUE(shown.ends_with(tail[s.form]));
        if (s.lineFixed == s.sumFixed) {
            EXPECT_EQ(shown.size(), 4096u);
        }

        RecordBuilder tooLong;
        build(tooLong, s.form, vFit + 1);
        // One character more drops the line, and the short second entry goes with it although 98 +
        // 53 would fit.
        EXPECT_EQ(render(*tooLong.get()), prefix);
    }
}

// Pieces without a room check are written whole, however long; the
// checked sections after them are left out.
TEST(Report, LongTextsPastTheLimit) {
    RecordBuilder rec;
    cxr_t &r = *rec.get();
    r.retcode = CXR_CODE_ACCESS_VIOLATION;
    const std::string text(5000, 't'), comment(3000, 'c');
    rec.assertion(1, nullptr, text.c_str());
    rec.comment(comment.c_str());
    rec.sysDesc("A,a,1,1");
    rec.module(0x12345678, "m");
    rec.stack(1, 0x1000);

    // The length is 37 + 5022 + 3014 + 21 = 8094, far past the limit the checks use, so the
    // description and the stack headers are missing.
    const std::string expected =
        kAvLine + "assert: line 1, text " + text + "\n" + "User Comment:" + comment + "\n" + "Stack CRC: 6516-D4AC\n";
    EXPECT_EQ(render(r), expected);

    std::vector<char> buf(4097 + 8, '\x7f');
    // Room for 4096 characters and the terminator; the result still reports all 8095.
    unsigned len = 4097;
    EXPECT_EQ(cxr_toString(&r, buf.data(), &len), static_cast<int>(expected.size() + 1));
    EXPECT_EQ(len, 4097u);
    EXPECT_EQ(std::string(buf.data()), expected.substr(0, 4096));
    EXPECT_EQ(buf[4097], '\x7f');
}

}  // namespace
