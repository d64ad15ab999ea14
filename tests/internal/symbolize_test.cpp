// Symbolizing frames kept apart from their record: the names are those
// the library gives the same stack in a record, frame by frame.
#include "cxr_cxx/symbolize.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/map_test_util.h"
#include "support/record_builder.h"

namespace {

using cxr::StackFrame;

constexpr uint32_t kGameCrc = 0x1A2B3C4D;   // has a map
constexpr uint32_t kOtherCrc = 0x0BADF00D;  // has none

const std::string kGameMap =
    " game\n\n Preferred load address is 00400000\n\n"
    "  Address         Symbol                     Rva+Base       Object\n\n"
    " 0001:00000000       main                       00401000 f   main.obj\n"
    " 0001:00000200       GameLoop                   00401200 f   game.obj\n";

class Symbolize : public ::testing::Test {
protected:
    cxr::test::TempDir dir;
    cxr_mapcat_t cat{};

    void SetUp() override {
        cxr::test::writeFile(dir.file("game.map"), kGameMap);
        char catalog[64];
        std::snprintf(catalog, sizeof catalog, "%08x game.map\n", kGameCrc);
        cxr::test::writeFile(dir.file("catalog.txt"), catalog);
        ASSERT_EQ(cxr_mapcat_Create(&cat, dir.file("catalog.txt").c_str()), RESULT_OK);
    }
    void TearDown() override { cxr_mapcat_Destroy(&cat); }
};

// Each frame with the module index the same stack has in a record whose
// modules are game.exe (1) and other.dll (2).
struct Case {
    StackFrame frame;
    uint32_t modIndex;
};

const Case kCases[] = {
    {{"game.exe", kGameCrc, 0x1010}, 1},            // main
    {{"game.exe", kGameCrc, 0x1250}, 1},            // GameLoop
    {{"other.dll", kOtherCrc, 0x20}, 2},            // no map
    {{std::nullopt, std::nullopt, 0x401010}, 0},    // outside any module
    {{"game.exe", kGameCrc, 0x10}, 1},              // below the first function
    {{std::nullopt, std::nullopt, 0x9000AAAA}, 0},  // in the kernel's half
};

TEST_F(Symbolize, NamesFramesAsTheLibraryNamesARecord) {
    std::vector<StackFrame> frames;
    cxr::test::RecordBuilder b;
    b.module(kGameCrc, "game.exe").module(kOtherCrc, "other.dll");
    for (const Case &c : kCases) {
        frames.push_back(c.frame);
        b.stack(c.modIndex, c.frame.offset);
    }
    const std::vector<std::string> names = cxr::symbolize(&cat, frames);
    ASSERT_EQ(cxr_getAllInfo(b.get(), &cat), RESULT_OK);
    ASSERT_EQ(names.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_NE(b.rec().modfunc[i].name, nullptr) << i;
        EXPECT_EQ(names[i], b.rec().modfunc[i].name) << i;
    }
    EXPECT_EQ(names[0], "main");
    EXPECT_EQ(names[1], "GameLoop");
}

TEST_F(Symbolize, ModulesAreTheirNameAndChecksum) {
    // The same checksum under another name is another module, which the
    // catalog still finds by its checksum; so is a module without a name.
    const std::vector<StackFrame> frames = {
        {"game.exe", kGameCrc, 0x1010}, {"copy.exe", kGameCrc, 0x1250}, {std::nullopt, kGameCrc, 0x1250}};
    const std::vector<std::string> names = cxr::symbolize(&cat, frames);
    EXPECT_EQ(names, (std::vector<std::string>{"main", "GameLoop", "GameLoop"}));
}

TEST_F(Symbolize, NothingToNameGivesEmptyNames) {
    EXPECT_TRUE(cxr::symbolize(&cat, {}).empty());
    const std::vector<StackFrame> frames = {{"game.exe", kGameCrc, 0x1010}, {std::nullopt, std::nullopt, 5}};
    EXPECT_EQ(cxr::symbolize(nullptr, frames), (std::vector<std::string>{"", ""}));
}

}  // namespace
