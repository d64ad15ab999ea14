#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/map_test_util.h"

using namespace cxr::test;

namespace {

// Header lines of a linker map up to and including the column header
// and the blank line that follows it.
const std::string kHeader =
    " demo\n"
    "\n"
    " Preferred load address is 00400000\n"
    "\n"
    " Start         Length     Name                   Class\n"
    " 0001:00000000 00001000H .text                   CODE\n"
    "\n"
    "  Address         Symbol                     Rva+Base       Object\n"
    "\n";

class MapReader : public ::testing::Test {
protected:
    TempDir dir;
    std::string mapPath = dir.file("m.map");
    std::string algPath = dir.file("m.alg");
};

TEST_F(MapReader, ReadsTheShippedExampleMap) {
    const std::string text = readFile(std::string(CXR_SOURCE_DIR) + "/examples/maps/game.map");
    writeFile(mapPath, text);
    ScopedMap m(mapPath);
    ASSERT_EQ(cxr_map_Load(&m.map), RESULT_OK);
    EXPECT_EQ(m.map.load_addr, 0x00400000u);
    // The section table of the header is not read as symbols; the
    // absolute symbol at 0 wraps to the top of the list.
    EXPECT_EQ(listOf(m.map), (std::vector<Func>{{0xFFC00000u, "__abs_origin"},
                                                {0x5100, "g_frameCounter"},
                                                {0x5040, "g_config"},
                                                {0x5000, "g_world"},
                                                {0x2A00, "ShutdownGame"},
                                                {0x2400, "PhysicsStep"},
                                                {0x1800, "RenderFrame"},
                                                {0x1200, "GameLoop"},
                                                {0x1000, "main"}}));
    EXPECT_FALSE(exists(algPath));  // loading never writes
}

struct TextCase {
    const char *what;
    std::string text;
    uint32_t loadAddr;
    std::vector<Func> funcs;
};

class MapText : public MapReader, public ::testing::WithParamInterface<TextCase> {};

TEST_P(MapText, Reads) {
    const TextCase &c = GetParam();
    writeFile(mapPath, c.text);
    ScopedMap m(mapPath);
    m.map.load_addr = 0xDEADBEEF;
    ASSERT_EQ(cxr_map_Load(&m.map), RESULT_OK);
    EXPECT_EQ(m.map.load_addr, c.loadAddr);
    EXPECT_EQ(listOf(m.map), c.funcs);
}

const std::string kLongPiece(4095, 'x');  // fills one read of the line buffer

INSTANTIATE_TEST_SUITE_P(
    Cases, MapText,
    ::testing::Values(
        TextCase{"function line",
                 kHeader + " 0001:00000000       main     00401000 f   main.obj\n",
                 0x400000,
                 {{0x1000, "main"}}},
        TextCase{"no preferred address", " demo\n  Address  Symbol\n\n 0001:00000000 main 00401000\n", 0, {}},
        TextCase{"preferred address reads 0",
                 " Preferred load address is 00000000\n  Address\n\n 0001:00000000 main 00401000\n",
                 0,
                 {}},
        TextCase{"Preferre with another last letter",
                 " Preferrex load address is 00300000\n  Address\n\n 0001:00000000 f 00301000\n",
                 0x300000,
                 {{0x1000, "f"}}},
        TextCase{"later preferred line wins",
                 " Preferred load address is 00300000\n Preferred load address is 00500000\n  Address\n\n"
                 " 0001:00000000 f 00501000\n",
                 0x500000,
                 {{0x1000, "f"}}},
        TextCase{"later preferred line that is no number keeps the earlier",
                 " Preferred load address is 00300000\n Preferred load address is nowhere\n  Address\n\n"
                 " 0001:00000000 f 00301000\n",
                 0x300000,
                 {{0x1000, "f"}}},
        TextCase{"preferred line without a leading space is no header line",
                 "Preferred load address is 00300000\n  Address\n\n 0001:00000000 f 00301000\n",
                 0,
                 {}},
        TextCase{"ends before the column header",
                 " Preferred load address is 00400000\n 0001:00000000 f 00401000\n",
                 0x400000,
                 {}},
        TextCase{"Address must be the whole first word",
                 " Preferred load address is 00400000\n  Addresses\n\n 0001:00000000 f 00401000\n",
                 0x400000,
                 {}},
        TextCase{"line after the column header is skipped",
                 " Preferred load address is 00400000\n  Address\n 0001:00000000 skipped 00401000\n"
                 " 0001:00000010 taken 00401010\n",
                 0x400000,
                 {{0x1010, "taken"}}},
        TextCase{"shape tests: section 1000, misplaced colon, no leading space",
                 kHeader + " 1000:00000000 sec1000 00401000\n 00001:0000000 colon6 00401000\n"
                           "0001:00000000 nospace 00401000\n 0001:00000000 good 00402000\n",
                 0x400000,
                 {{0x2000, "good"}}},
        TextCase{"function lines need all four values",
                 kHeader + " 0001:00000000 noaddr\n 0001:00000000 bad zzz\n 0001\n 0001:\n",
                 0x400000,
                 {}},
        TextCase{"absolute symbol below the load address wraps",
                 kHeader + " 0000:00000000 abs 00000000\n 0001:00000000 main 00401000\n",
                 0x400000,
                 {{0xFFC00000u, "abs"}, {0x1000, "main"}}},
        TextCase{"later symbol tables count too",
                 kHeader + " 0001:00000000 a 00401000\n\n Static symbols\n\n 0001:00000100 b 00401100 f x.obj\n",
                 0x400000,
                 {{0x1100, "b"}, {0x1000, "a"}}},
        TextCase{"last line without newline",
                 kHeader + " 0001:00000000 a 00401000\n 0001:00000010 b 00401010",
                 0x400000,
                 {{0x1010, "b"}, {0x1000, "a"}}},
        TextCase{"crlf line ends",
                 " Preferred load address is 00400000\r\n  Address\r\n\r\n 0001:00000000 a 00401000\r\n",
                 0x400000,
                 {{0x1000, "a"}}},
        TextCase{"line of 4095 characters is read whole",
                 kHeader + " 0001:0 " + std::string(4078, 'n') + " 00401000\n",
                 0x400000,
                 {{0x1000, std::string(4078, 'n')}}},
        TextCase{"over-long line arrives in pieces",
                 kHeader + kLongPiece + kLongPiece + "\n" + kLongPiece + " 0001:0 piece 00401000\n",
                 0x400000,
                 {{0x1000, "piece"}}}),
    caseName<TextCase>);

TEST_F(MapReader, MissingArgumentsAndPaths) {
    EXPECT_EQ(cxr_map_Load(nullptr), RESULT_INVALID);
    {
        ScopedMap m;
        EXPECT_EQ(cxr_map_Load(&m.map), RESULT_INVALID);
    }
    {
        ScopedMap m(dir.file("absent.map"));
        EXPECT_EQ(cxr_map_Load(&m.map), RESULT_NOT_AVAILABLE);
        EXPECT_EQ(m.map.firstfunc, nullptr);
    }
    {
        // 255 characters: refused before anything is opened.
        std::string longPath = dir.path() + "/";
        longPath += std::string(255 - longPath.size() - 4, 'l') + ".map";
        ASSERT_EQ(longPath.size(), 255u);
        writeFile(longPath, kHeader + " 0001:00000000 a 00401000\n");
        ScopedMap m(longPath);
        EXPECT_EQ(cxr_map_Load(&m.map), RESULT_INVALID);
        EXPECT_EQ(m.map.firstfunc, nullptr);
    }
}

TEST_F(MapReader, ValidCacheFileWinsOverTheText) {
    const std::string cache = kAlgTag + le32(0x10000000) + algEntry(0x20, "cached") + kAlgTag;
    writeFile(algPath, cache);
    writeFile(mapPath, kHeader + " 0001:00000000 fromtext 00401000\n");
    {
        ScopedMap m(mapPath);
        ASSERT_EQ(cxr_map_Load(&m.map), RESULT_OK);
        EXPECT_EQ(m.map.load_addr, 0x10000000u);
        EXPECT_EQ(listOf(m.map), (std::vector<Func>{{0x20, "cached"}}));
    }
    std::filesystem::remove(mapPath);  // the text is not needed at all
    ScopedMap m(mapPath);
    ASSERT_EQ(cxr_map_Load(&m.map), RESULT_OK);
    EXPECT_EQ(listOf(m.map), (std::vector<Func>{{0x20, "cached"}}));
    EXPECT_EQ(readFile(algPath), cache);
}

TEST_F(MapReader, CacheFileThatIsNotValidIsRemovedAndTheTextRead) {
    writeFile(algPath, kAlgTag + le32(0x10000000) + algEntry(0x20, "cached"));  // no closing tag
    writeFile(mapPath, kHeader + " 0001:00000000 fromtext 00401000\n");
    ScopedMap m(mapPath);
    ASSERT_EQ(cxr_map_Load(&m.map), RESULT_OK);
    EXPECT_EQ(m.map.load_addr, 0x400000u);
    EXPECT_EQ(listOf(m.map), (std::vector<Func>{{0x1000, "fromtext"}}));
    EXPECT_FALSE(exists(algPath));
}

TEST_F(MapReader, BadCacheAndMissingTextLeaveAnEmptyList) {
    writeFile(algPath, kAlgTag + le32(0x10000000) + algEntry(0x20, "cached"));
    ScopedMap m(mapPath);
    EXPECT_EQ(cxr_map_Load(&m.map), RESULT_NOT_AVAILABLE);
    EXPECT_EQ(m.map.firstfunc, nullptr);
    EXPECT_FALSE(exists(algPath));
}

TEST_F(MapReader, PathWithoutDotMapNeverUsesACacheFile) {
    const std::string text = dir.file("m.txt");
    const std::string cache = kAlgTag + le32(0x10000000) + algEntry(0x20, "cached") + kAlgTag;
    writeFile(dir.file("m.alg"), cache);
    writeFile(text, kHeader + " 0001:00000000 fromtext 00401000\n");
    ScopedMap m(text);
    ASSERT_EQ(cxr_map_Load(&m.map), RESULT_OK);
    EXPECT_EQ(listOf(m.map), (std::vector<Func>{{0x1000, "fromtext"}}));
    cxr_map_Unload(&m.map, 1);
    EXPECT_EQ(readFile(dir.file("m.alg")), cache);
}

TEST_F(MapReader, ParsedListSurvivesItsCacheFile) {
    std::string text = kHeader;
    for (unsigned i = 0; i < 500; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, " 0001:%08x       fn_%u_%s   %08x f   obj.obj\n", i * 8, i,
                      std::string(i % 40, 'z').c_str(), 0x401000 + i * 8);
        text += line;
    }
    text += " 0001:00000000 twin 00401000\n";  // a tie at the tail
    writeFile(mapPath, text);

    ScopedMap parsed(mapPath);
    ASSERT_EQ(cxr_map_Load(&parsed.map), RESULT_OK);
    const std::vector<Func> fromText = listOf(parsed.map);
    ASSERT_EQ(fromText.size(), 501u);
    cxr_map_Unload(&parsed.map, 1);
    ASSERT_TRUE(exists(algPath));

    ScopedMap cached(mapPath);
    ASSERT_EQ(cxr_map_Load(&cached.map), RESULT_OK);
    EXPECT_EQ(cached.map.load_addr, 0x400000u);
    EXPECT_EQ(listOf(cached.map), fromText);
}

}  // namespace
