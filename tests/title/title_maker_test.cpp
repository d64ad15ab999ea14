// Titles: entry texts of symbolized and unsymbolized stacks, the walk with
// skip and prefix rules, the 40-entry limit, the 255-byte cut and the
// empty stack.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cxr/cxr.h"
#include "cxr_cxx/stack_frame.h"
#include "cxr_cxx/symbolize.h"
#include "support/map_test_util.h"
#include "support/record_builder.h"
#include "support/title_test_util.h"
#include "title/title_maker.h"
#include "title/title_rules.h"

namespace {

using cxr::title::Rules;
using cxr::title::titleOfTexts;
using Texts = std::vector<std::string>;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

Texts numbered(const std::string &stem, int first, int last) {
    Texts out;
    for (int i = first; i <= last; ++i) out.push_back(stem + std::to_string(i));
    return out;
}

Texts join(std::initializer_list<Texts> parts) {
    Texts out;
    for (const Texts &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct WalkCase {
    const char *what;
    std::string rules;
    Texts texts;
    std::string title;
};

const std::string kRules =
    "skip abort\n"
    "skip _CxxThrowException(@8)?\n"
    "prefix memcpy|memset\n"
    "prefix p[0-9]+\n";

// Four 60-byte prefix texts joined take 252 bytes; a fifth text of three
// bytes makes 255, one of four bytes would make 256.
const Texts kFourLong = {"p" + repeat('1', 59), "p" + repeat('2', 59), "p" + repeat('3', 59), "p" + repeat('4', 59)};
const std::string kFourLongTitle = kFourLong[0] + " | " + kFourLong[1] + " | " + kFourLong[2] + " | " + kFourLong[3];

std::vector<WalkCase> walkCases() {
    return {
        {"the top entry ends the walk", kRules, {"PhysicsStep", "GameLoop", "main"}, "PhysicsStep"},
        {"skipped entries are left out", kRules, {"abort", "_CxxThrowException@8", "Load", "main"}, "Load"},
        {"prefix entries are kept and the walk goes on",
         kRules,
         {"memcpy", "CopyBuffer", "main"},
         "memcpy | CopyBuffer"},
        {"skip and prefix mixed",
         kRules,
         {"abort", "memcpy", "abort", "memset", "Fill", "main"},
         "memcpy | memset | Fill"},
        {"a rule matches the whole text only", kRules, {"abortX", "main"}, "abortX"},
        {"nor a part at the end", kRules, {"xabort", "main"}, "xabort"},
        {"alternatives match whole texts too", kRules, {"memcpyX", "main"}, "memcpyX"},
        {"a stack without entries", kRules, {}, "(empty stack)"},
        {"a stack of skipped entries only", kRules, {"abort", "abort"}, "(empty stack)"},
        {"a stack of prefix entries only", kRules, {"memcpy", "memset"}, "memcpy | memset"},
        {"without rules the top entry is the title", "", {"abort", "main"}, "abort"},
        {"the first matching rule decides", "prefix ab.*\nskip abort\n", {"abort", "main"}, "abort | main"},
        {"unsymbolized texts walk the same way",
         "skip (?i)kernel32\\.dll@0x[0-9a-f]+\n",
         {"KERNEL32.dll@0x12a4f", "game.exe@0x1850", "game.exe@0x1234"},
         "game.exe@0x1850"},
        {"39 skipped entries leave the 40th", kRules, join({Texts(39, "abort"), {"Deep", "main"}}), "Deep"},
        {"only 40 entries are considered", kRules, join({Texts(40, "abort"), {"Deep"}}), "(empty stack)"},
        {"40 prefix entries at most", kRules, numbered("p", 1, 41),
         [] {
             std::string t = "p1";
             for (int i = 2; i <= 40; ++i) t += " | p" + std::to_string(i);
             return t;
         }()},
        {"a title of exactly 255 bytes stays whole", kRules, join({kFourLong, {"abc", "main"}}),
         kFourLongTitle + " | abc"},
        {"a title of 256 bytes is cut at the last separator that fits", kRules, join({kFourLong, {"abcd", "main"}}),
         kFourLongTitle},
        {"a first text over 255 bytes is cut to 255", kRules, {repeat('f', 300), "main"}, repeat('f', 255)},
        {"a cut does not split a UTF-8 character", kRules, {repeat('f', 254) + "\xC3\xA9", "main"}, repeat('f', 254)},
    };
}

class TitleWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(TitleWalk, GivesTheTitle) {
    const WalkCase &c = GetParam();
    const Rules rules = Rules::parse(c.rules, "test.rules");
    const std::string title = titleOfTexts(c.texts, rules);
    EXPECT_EQ(title, c.title);
    EXPECT_LE(title.size(), cxr::title::kMaxTitleBytes);
}

INSTANTIATE_TEST_SUITE_P(Table, TitleWalk, ::testing::ValuesIn(walkCases()), cxr::test::caseName<WalkCase>);

// Entry texts of a record with two modules, before and after symbolization
// against a catalog that has a map for game.exe only.
class TitleOfRecord : public ::testing::Test {
protected:
    cxr::test::TempDir dir;
    cxr::test::RecordBuilder b;

    void SetUp() override {
        cxr::test::writeFile(
            dir.file("game.map"),
            cxr::test::linkerMapText(
                0x400000, {{0x1000, "main"}, {0x1200, "GameLoop"}, {0x1800, "RenderFrame"}, {0x2000, "_abort"}}));
        cxr::test::writeFile(dir.file("catalog.txt"), "1a2b3c4d game.map\n");
        b.module(0x1A2B3C4D, "game.exe").module(0x0BADF00D, "engine.dll").module(0x12345678, nullptr);
        b.stack(1, 0x2010)         // _abort
            .stack(1, 0x1850)      // RenderFrame
            .stack(2, 0x3F20)      // engine.dll: no map
            .stack(0, 0x7C812AFB)  // outside any module
            .stack(0, 0x8054C0DE)  // outside any module, in the kernel's half
            .stack(3, 0x10)        // a module without a name
            .stack(9, 0xABC)       // an index beyond the module list
            .stack(1, 0x400)       // game.exe below its first function
            .stack(1, 0x1000);     // main
    }
};

TEST_F(TitleOfRecord, EntryTexts) {
    const std::vector<std::string> plain = {"game.exe@0x2010", "game.exe@0x1850", "engine.dll@0x3f20",
                                            "@0x7c812afb",     "@0x8054c0de",     "(unknown)@0x10",
                                            "@0xabc",          "game.exe@0x400",  "game.exe@0x1000"};
    for (uint32_t i = 0; i < b.rec().nstk; ++i) EXPECT_EQ(cxr::title::entryText(b.rec(), i), plain[i]) << i;

    cxr_mapcat_t cat{};
    ASSERT_EQ(cxr_mapcat_Create(&cat, dir.file("catalog.txt").c_str()), RESULT_OK);
    ASSERT_EQ(cxr_getAllInfo(b.get(), &cat), RESULT_OK);
    std::vector<std::string> named = plain;
    named[0] = "_abort";
    named[1] = "RenderFrame";
    named[8] = "main";
    for (uint32_t i = 0; i < b.rec().nstk; ++i) EXPECT_EQ(cxr::title::entryText(b.rec(), i), named[i]) << i;
    cxr_mapcat_Destroy(&cat);
}

TEST_F(TitleOfRecord, SymbolizedAgainstACatalogOrNot) {
    const Rules rules = Rules::parse("skip _?abort\n", "test.rules");
    cxr_mapcat_t cat{};
    ASSERT_EQ(cxr_mapcat_Create(&cat, dir.file("catalog.txt").c_str()), RESULT_OK);
    EXPECT_EQ(cxr::title::symbolizedTitle(*b.get(), nullptr, rules), "game.exe@0x2010");
    EXPECT_EQ(cxr::title::symbolizedTitle(*b.get(), &cat, rules), "RenderFrame");
    cxr_mapcat_Destroy(&cat);
}

// The same stack as frames kept apart from the record: each frame reads as
// the record's entry, before and after symbolization through cxr::symbolize.
TEST_F(TitleOfRecord, FramesReadAsTheirEntries) {
    constexpr uint32_t kGame = 0x1A2B3C4D, kEngine = 0x0BADF00D, kNameless = 0x12345678;
    const std::vector<cxr::StackFrame> frames = {{"game.exe", kGame, 0x2010},
                                                 {"game.exe", kGame, 0x1850},
                                                 {"engine.dll", kEngine, 0x3F20},
                                                 {std::nullopt, std::nullopt, 0x7C812AFB},
                                                 {std::nullopt, std::nullopt, 0x8054C0DE},
                                                 {std::nullopt, kNameless, 0x10},
                                                 {std::nullopt, std::nullopt, 0xABC},
                                                 {"game.exe", kGame, 0x400},
                                                 {"game.exe", kGame, 0x1000}};
    ASSERT_EQ(frames.size(), b.rec().nstk);
    for (uint32_t i = 0; i < b.rec().nstk; ++i)
        EXPECT_EQ(cxr::title::frameText(frames[i], ""), cxr::title::entryText(b.rec(), i)) << i;

    cxr_mapcat_t cat{};
    ASSERT_EQ(cxr_mapcat_Create(&cat, dir.file("catalog.txt").c_str()), RESULT_OK);
    const std::vector<std::string> names = cxr::symbolize(&cat, frames);
    ASSERT_EQ(cxr_getAllInfo(b.get(), &cat), RESULT_OK);
    ASSERT_EQ(names.size(), frames.size());
    for (uint32_t i = 0; i < b.rec().nstk; ++i)
        EXPECT_EQ(cxr::title::frameText(frames[i], names[i]), cxr::title::entryText(b.rec(), i)) << i;
    EXPECT_EQ(cxr::title::frameText(frames[0], names[0]), "_abort");

    const Rules rules = Rules::parse("skip _?abort\n", "test.rules");
    EXPECT_EQ(cxr::title::frameTitle(frames, names, rules), "RenderFrame");
    EXPECT_EQ(cxr::title::frameTitle(frames, {}, rules), "game.exe@0x2010");
    EXPECT_EQ(cxr::title::frameTitle({}, {}, rules), "(empty stack)");
    cxr_mapcat_Destroy(&cat);
}

// What a frame reads as without a usable name: the module and offset, a
// module without a name as "(unknown)", an address outside any module.
TEST(FrameText, WithoutAFunctionName) {
    struct Case {
        cxr::StackFrame frame;
        const char *name;
        const char *want;
    } cases[] = {
        {{"game.exe", 1, 0x1f}, "", "game.exe@0x1f"},
        {{"game.exe", 1, 0x1f}, "Main", "Main"},
        {{"game.exe", 1, 0x1f}, "(unknown)", "game.exe@0x1f"},
        {{"game.exe", 1, 0x1f}, "(kernel)", "game.exe@0x1f"},
        {{"game.exe", 1, 0x1f}, "(addr too large)", "game.exe@0x1f"},
        {{"", 1, 0xA}, "", "(unknown)@0xa"},
        {{std::nullopt, 1, 0xA}, "", "(unknown)@0xa"},
        {{"x.dll", std::nullopt, 0xA}, "", "x.dll@0xa"},
        {{std::nullopt, std::nullopt, 0xFFFFFFFF}, "", "@0xffffffff"},
        {{std::nullopt, std::nullopt, 0}, "(kernel)", "@0x0"},
    };
    for (const Case &c : cases) EXPECT_EQ(cxr::title::frameText(c.frame, c.name), c.want) << c.want << " / " << c.name;
}

// The examples of the README, with the shipped rules.
TEST(TitleWithDefaultRules, ReadmeExamples) {
    const Rules rules = Rules::defaults();
    EXPECT_EQ(titleOfTexts({"_memcpy", "?LoadTexture@@YAXPBD@Z", "_main"}, rules), "_memcpy | ?LoadTexture@@YAXPBD@Z");
    EXPECT_EQ(titleOfTexts({"_abort", "__wassert", "PhysicsStep", "GameLoop"}, rules), "PhysicsStep");
    EXPECT_EQ(titleOfTexts({"KERNELBASE.dll@0x10b1c", "__CxxThrowException@8", "_malloc", "??2@YAPAXI@Z",
                            "game.exe@0x1850", "game.exe@0x1234"},
                           rules),
              "_malloc | ??2@YAPAXI@Z | game.exe@0x1850");
}

TEST(TitleOfEmptyRecord, IsTheEmptyStackText) {
    cxr::test::RecordBuilder b;
    const Rules rules = Rules::defaults();
    EXPECT_EQ(cxr::title::makeTitle(b.rec(), rules), "(empty stack)");
    b.module(0x1A2B3C4D, "game.exe");
    EXPECT_EQ(cxr::title::makeTitle(b.rec(), rules), "(empty stack)");
}

}  // namespace
