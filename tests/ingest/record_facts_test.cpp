// What the index keeps of a record: the system description's adapter and
// operating-system lines, comments, the stack, texts made valid UTF-8.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ingest/record_facts.h"
#include "support/fail_alloc.h"
#include "support/record_builder.h"

namespace {

TEST(RecordFacts, SplitsTheSystemDescriptionIntoAdaptersAndSystem) {
    struct Case {
        const char *desc;
        std::vector<std::string> adapters;
        std::optional<std::string> system;
    } cases[] = {
        {"Crash in level 3@@##GeForce 8800,nv4_disp.dll,60010,1a0b;Windows XP SP2",
         {"GeForce 8800: nv4_disp.dll (6.16.0.6667)"},
         "Windows XP SP2"},
        {"@@##A,a.dll,10002,30004|B,b.dll,0,0;Windows 7",
         {"A: a.dll (1.2.3.4)", "B: b.dll (unknown version)"},
         "Windows 7"},
        {"A,a.dll,1,2", {"A: a.dll (0.1.0.2)"}, std::nullopt},
        {"just some text", {}, "just some text"},
        {"comment only@@##", {}, std::nullopt},
        {"", {}, std::nullopt},
    };
    for (const Case &c : cases) {
        cxr::test::RecordBuilder b;
        if (*c.desc) b.sysDesc(c.desc);
        const cxr::index::RecordFacts f = cxr::index::recordFacts(b.rec());
        EXPECT_EQ(f.adapters, c.adapters) << c.desc;
        EXPECT_EQ(f.system, c.system) << c.desc;
    }
}

TEST(RecordFacts, KeepsCommentsAndTheStack) {
    cxr::test::RecordBuilder b;
    b.code(0xC0000094u).app(3, 2, 7, 1, 0).comment("first").comment("second\xff");
    b.module(0xAB, "game.exe").stack(1, 0x2480).stack(0, 0x80001000u).stack(9, 0x10);
    const cxr::index::RecordFacts f = cxr::index::recordFacts(b.rec());
    EXPECT_EQ(f.code, 0xC0000094u);
    EXPECT_EQ(f.platform, 2);
    EXPECT_EQ(f.language, 7);
    EXPECT_EQ(f.comments, (std::vector<std::string>{"first", "second\xEF\xBF\xBD"}));
    const auto stack = cxr::index::recordStack(b.rec());
    ASSERT_EQ(stack.size(), 3u);
    EXPECT_EQ(stack[0].module, "game.exe");
    EXPECT_EQ(stack[0].crc, 0xABu);
    EXPECT_EQ(stack[0].offset, 0x2480u);
    EXPECT_EQ(stack[1].module, std::nullopt);  // no module
    EXPECT_EQ(stack[2].module, std::nullopt);  // a module index beyond the list
}

// Every module of the module list, whether a stack entry lies in it or
// not, once, as "name checksum"; a module without a name keeps its
// checksum.
TEST(RecordFacts, ListsEachLoadedModuleOnce) {
    cxr::test::RecordBuilder b;
    b.module(0x1a2b3c4d, "game.exe").module(0xBADF00D, "engine.dll").module(0x1a2b3c4d, "game.exe");
    b.module(0x7, nullptr).module(0x8, "bad\xff.dll").stack(1, 0x10);
    const cxr::index::RecordFacts f = cxr::index::recordFacts(b.rec());
    EXPECT_EQ(f.modules, (std::vector<std::string>{" 00000007", "bad\xEF\xBF\xBD.dll 00000008", "engine.dll 0badf00d",
                                                   "game.exe 1a2b3c4d"}));
    EXPECT_TRUE(cxr::index::recordFacts(cxr::test::RecordBuilder().rec()).modules.empty());
}

// A record decoded short of memory can keep a count whose array was never
// allocated: the stack, the module list or the info items. Its facts are
// read as far as it holds them, never through a null array.
TEST(RecordFacts, ReadsRecordsDecodedShortOfMemory) {
    cxr::test::RecordBuilder b;
    b.code(0xC0000005u).comment("note").sysDesc("A,a.dll,1,2;Windows");
    b.module(0x11, "game.exe").module(0x22, "gfx.dll").stack(1, 0x10).stack(2, 0x20).stack(3, 0x30);
    cxr_buf_t buf{};
    ASSERT_EQ(cxr_writeOutputStream(b.get(), &buf), RESULT_OK);

    bool noStack = false, noModules = false, noInfo = false;
    for (unsigned long failAt = 0;; ++failAt) {
        SCOPED_TRACE(failAt);
        std::optional<cxr::test::Decoded> rec;
        {
            cxr::test::FailAllocation fail(failAt);
            rec.emplace(buf);
        }
        if (rec->rc == RESULT_OK) break;  // every allocation made
        ASSERT_EQ(rec->rc, RESULT_NO_MEMORY);
        const cxr_t &r = rec->cxr;
        const auto stack = cxr::index::recordStack(r);
        const cxr::index::RecordFacts facts = cxr::index::recordFacts(r);
        if (r.stk == nullptr) {
            noStack = noStack || r.nstk != 0;
            EXPECT_TRUE(stack.empty());
            continue;
        }
        ASSERT_EQ(stack.size(), 3u);
        EXPECT_EQ(stack[1].offset, 0x20u);
        EXPECT_EQ(stack[2].module, std::nullopt);  // beyond the two modules
        if (r.mod == nullptr) {
            noModules = noModules || r.nmod != 0;
            EXPECT_EQ(stack[0].module, std::nullopt);
            EXPECT_EQ(stack[1].module, std::nullopt);
        } else if (r.mod[0].name != nullptr) {
            EXPECT_EQ(stack[0].module, "game.exe");
            EXPECT_EQ(stack[0].crc, 0x11u);
        }
        if (r.info == nullptr) {
            noInfo = noInfo || r.ninfo != 0;
            EXPECT_TRUE(facts.comments.empty());
        }
    }
    // The loop reached each array that can be missing behind its count.
    EXPECT_TRUE(noStack);
    EXPECT_TRUE(noModules);
    EXPECT_TRUE(noInfo);
}

}  // namespace
