#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "support/map_test_util.h"

using namespace cxr::test;

namespace {

const std::string kMapText =
    " Preferred load address is 00400000\n"
    "\n"
    "  Address         Symbol                     Rva+Base       Object\n"
    "\n"
    " 0001:00000000       main                       00401000 f   main.obj\n"
    " 0001:00000100       Update                     00401100 f   main.obj\n";

using Row = std::tuple<uint32_t, std::string, std::string>;  // crc, path, reldir

// A catalog that is destroyed (writing its cache files) at scope exit.
struct Catalog {
    cxr_mapcat_t cat{};
    ~Catalog() { cxr_mapcat_Destroy(&cat); }
    std::vector<Row> rows() const {
        std::vector<Row> out;
        for (uint32_t i = 0; i < cat.nmap; ++i) out.emplace_back(cat.map[i].crc, cat.map[i].path, cat.map[i].reldir);
        return out;
    }
};

int find(Catalog &c, uint32_t crc) {
    cxr_modfile_t mod{crc, nullptr};
    return cxr_map_Find(&c.cat, &mod);
}

class MapCatalog : public ::testing::Test {
protected:
    TempDir dir;
    std::string catPath = dir.file("catalog.txt");
};

TEST_F(MapCatalog, ShippedExampleLoadsAndWritesItsCacheFile) {
    const std::string src = std::string(CXR_SOURCE_DIR) + "/examples/maps/";
    writeFile(catPath, readFile(src + "catalog.txt"));
    writeFile(dir.file("game.map"), readFile(src + "game.map"));
    {
        Catalog c;
        ASSERT_EQ(cxr_mapcat_Create(&c.cat, catPath.c_str()), RESULT_OK);
        EXPECT_EQ(c.rows(), (std::vector<Row>{{0x1A2B3C4Du, dir.file("game.map"), "."}}));
        EXPECT_EQ(c.cat.map[0].firstfunc, nullptr);  // nothing loaded before a lookup
        ASSERT_EQ(find(c, 0x1A2B3C4D), 0);
        EXPECT_EQ(c.cat.map[0].load_addr, 0x00400000u);
        EXPECT_EQ(c.cat.map[0].lastfunc->start_addr, 0x1000u);
        EXPECT_STREQ(c.cat.map[0].lastfunc->name, "main");
        EXPECT_FALSE(exists(dir.file("game.alg")));
    }
    ASSERT_TRUE(exists(dir.file("game.alg")));
    const std::string cache = readFile(dir.file("game.alg"));

    // The next catalog reads the cache file: the text map may change or
    // vanish, the stale cache still wins and is not rewritten.
    writeFile(dir.file("game.map"), " Preferred load address is 00800000\n  Address\n\n 0001:0 other 00801000\n");
    Catalog c;
    ASSERT_EQ(cxr_mapcat_Create(&c.cat, catPath.c_str()), RESULT_OK);
    ASSERT_EQ(find(c, 0x1A2B3C4D), 0);
    EXPECT_EQ(c.cat.map[0].load_addr, 0x00400000u);
    EXPECT_STREQ(c.cat.map[0].lastfunc->name, "main");
    cxr_mapcat_Destroy(&c.cat);
    EXPECT_EQ(readFile(dir.file("game.alg")), cache);
}

TEST_F(MapCatalog, PathAndReldirRules) {
    struct Case {
        std::string entry;
        std::string path;  // relative to the catalog's directory
        std::string reldir;
    };
    const std::vector<Case> cases = {
        {"1 game.map\n", "game.map", "."},
        {"1 bin/game.map\n", "bin/game.map", "bin"},
        {"1 a/b/x.map\n", "a/b/x.map", "a/b"},
        {"1 /x.map\n", "/x.map", ""},
        {"1    \tspaced dir/x y.map  \n", "spaced dir/x y.map  ", "spaced dir"},
        {"1 crlf.map\r\n", "crlf.map", "."},
        {"1 formfeed.map\fjunk\n", "formfeed.map", "."},
        {"1 last line without newline", "last line without newline", "."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        writeFile(catPath, c.entry);
        Catalog cat;
        ASSERT_EQ(cxr_mapcat_Create(&cat.cat, catPath.c_str()), RESULT_OK);
        EXPECT_EQ(cat.rows(), (std::vector<Row>{{1u, dir.path() + "/" + c.path, c.reldir}}));
    }
}

TEST_F(MapCatalog, CatalogPathWithoutSlashKeepsEntryPathsAsWritten) {
    writeFile(catPath, "abc bin/game.map\n");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    Catalog c;
    const dp_result_t r = cxr_mapcat_Create(&c.cat, "catalog.txt");
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(r, RESULT_OK);
    EXPECT_EQ(c.rows(), (std::vector<Row>{{0xABCu, "bin/game.map", "bin"}}));
}

TEST_F(MapCatalog, OnlyEntryLinesCount) {
    struct Case {
        const char *what;
        std::string text;
        std::vector<uint32_t> crcs;
    };
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"comments and blank lines only", "# a comment\n\n   \n#1 x.map\n", {}},
        {"checksum without path", "1a2b3c4d\n1a2b3c4d   \n1a2b3c4d \r\n", {}},
        {"not hexadecimal", "zz x.map\n-- y.map\n", {}},
        {"entries among other lines", "# maps\n1 a.map\n\nnot an entry\n  2 b.map\n# trailing comment\n\n", {1, 2}},
        {"wide checksum keeps 32 bits", "123456789 a.map\n", {0x23456789u}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(catPath, c.text);
        Catalog cat;
        ASSERT_EQ(cxr_mapcat_Create(&cat.cat, catPath.c_str()), RESULT_OK);
        ASSERT_NE(cat.cat.map, nullptr);
        std::vector<uint32_t> crcs;
        for (const Row &r : cat.rows()) crcs.push_back(std::get<0>(r));
        EXPECT_EQ(crcs, c.crcs);
        EXPECT_EQ(find(cat, 0x1A2B3C4D), -1);
    }
}

TEST_F(MapCatalog, OverlongLinesAndPathsAreRefusedAsEntries) {
    const std::string prefix = dir.path() + "/";
    const std::size_t roomInJoined = 254 - prefix.size();
    const std::string fits(roomInJoined, 'f');                              // joined path of 254
    const std::string tooLongJoined = fits + "g";                           // joined path of 255
    const std::string tooLongRel(255, 'r');                                 // relative path of 255
    const std::string line4095 = std::string(4087, ' ') + "5 ok.map";       // longest line read
    const std::string line4096 = std::string(4087, ' ') + "6 far.map";      // one too long
    writeFile(catPath, "1 " + fits + "\n" +                                 //
                           "2 " + tooLongJoined + "\n" +                    //
                           "3 " + tooLongRel + "\n" +                       //
                           "#" + std::string(4094, 'x') + "4 tail.map\n" +  // tail is no line
                           line4095 + "\n" +                                //
                           line4096 + "\n" +                                //
                           "7 last.map\n");
    Catalog c;
    ASSERT_EQ(cxr_mapcat_Create(&c.cat, catPath.c_str()), RESULT_OK);
    EXPECT_EQ(c.rows(), (std::vector<Row>{
                            {1u, prefix + fits, "."}, {5u, prefix + "ok.map", "."}, {7u, prefix + "last.map", "."}}));
}

TEST_F(MapCatalog, CreateFailures) {
    Catalog c;
    c.cat.nmap = 42;  // a record that is left untouched shows it
    EXPECT_EQ(cxr_mapcat_Create(nullptr, catPath.c_str()), RESULT_INVALID);
    EXPECT_EQ(cxr_mapcat_Create(&c.cat, nullptr), RESULT_INVALID);
    EXPECT_EQ(cxr_mapcat_Create(&c.cat, dir.file("absent.txt").c_str()), RESULT_FAILED);
    // Only a regular file is a catalog: a fifo is not waited for, a device
    // or a directory not read.
    alarm(60);  // an open that blocks on the fifo ends the test
    ASSERT_EQ(mkfifo(dir.file("fifo.txt").c_str(), 0600), 0);
    for (const std::string &special : {dir.file("fifo.txt"), dir.path(), std::string("/dev/zero")}) {
        EXPECT_EQ(cxr_mapcat_Create(&c.cat, special.c_str()), RESULT_FAILED) << special;
    }
    alarm(0);
    std::string longCat = dir.path() + "/";
    longCat += std::string(255 - longCat.size(), 'c');
    writeFile(longCat, "1 a.map\n");
    EXPECT_EQ(cxr_mapcat_Create(&c.cat, longCat.c_str()), RESULT_INVALID);
    EXPECT_EQ(c.cat.nmap, 42u);
    EXPECT_EQ(c.cat.map, nullptr);
    c.cat.nmap = 0;
}

TEST_F(MapCatalog, FailedAllocationsLeaveTheCatalogEmpty) {
    writeFile(catPath, "1 a/a.map\n2 b/b.map\n");
    // Allocations in order: the array, then path and reldir of each map.
    for (unsigned long seq : {0ul, 1ul, 2ul, 3ul, 4ul}) {
        SCOPED_TRACE(seq);
        Catalog c;
        FailAllocation fail(seq);
        EXPECT_EQ(cxr_mapcat_Create(&c.cat, catPath.c_str()), RESULT_NO_MEMORY);
        EXPECT_EQ(c.cat.nmap, 0u);
        EXPECT_EQ(c.cat.map, nullptr);
    }
}

TEST_F(MapCatalog, FindUsesTheFirstMapOfAChecksumAndLoadsLazily) {
    writeFile(dir.file("good.map"), kMapText);
    writeFile(dir.file("other.map"), kMapText);
    writeFile(catPath,
              "10 missing.map\n"
              "10 good.map\n"  // shadowed by the first entry of 10
              "20 good.map\n"
              "30 other.map\n");
    {
        Catalog c;
        ASSERT_EQ(cxr_mapcat_Create(&c.cat, catPath.c_str()), RESULT_OK);
        EXPECT_EQ(find(c, 0x10), -1);
        EXPECT_EQ(find(c, 0x10), -1);  // tried again, fails again
        EXPECT_EQ(c.cat.map[1].firstfunc, nullptr);
        EXPECT_EQ(find(c, 0x20), 2);
        EXPECT_EQ(listOf(c.cat.map[2]), (std::vector<Func>{{0x1100, "Update"}, {0x1000, "main"}}));
        const cxr_map_func_t *head = c.cat.map[2].firstfunc;
        EXPECT_EQ(find(c, 0x20), 2);
        EXPECT_EQ(c.cat.map[2].firstfunc, head);  // not loaded twice
        EXPECT_EQ(find(c, 0x99), -1);
        cxr_modfile_t mod{0x20, nullptr};
        EXPECT_EQ(cxr_map_Find(nullptr, &mod), -1);
        EXPECT_EQ(cxr_map_Find(&c.cat, nullptr), -1);
    }
    // Only the map parsed from text gets a cache file.
    EXPECT_TRUE(exists(dir.file("good.alg")));
    EXPECT_FALSE(exists(dir.file("other.alg")));
    EXPECT_FALSE(exists(dir.file("missing.alg")));
}

TEST_F(MapCatalog, MapsInADotMapsFolderKeepTheirOwnCacheFiles) {
    // Two modules' maps in one folder whose name holds ".map", and a
    // user's file beside that folder with the name a folder-blind cache
    // path would give both of them.
    std::filesystem::create_directory(dir.file("game.maps"));
    writeFile(dir.file("game.maps/client.map"), kMapText);
    writeFile(dir.file("game.maps/server.map"),
              " Preferred load address is 00400000\n\n  Address\n\n 0001:00000000 ServerMain 00401000 f s.obj\n");
    writeFile(dir.file("game.alg"), "a user's own file");
    writeFile(catPath, "10 game.maps/client.map\n20 game.maps/server.map\n");
    for (int round = 0; round < 2; ++round) {  // from text, then from the caches
        Catalog c;
        ASSERT_EQ(cxr_mapcat_Create(&c.cat, catPath.c_str()), RESULT_OK);
        ASSERT_EQ(find(c, 0x10), 0) << round;
        ASSERT_EQ(find(c, 0x20), 1);
        EXPECT_EQ(listOf(c.cat.map[0]), (std::vector<Func>{{0x1100, "Update"}, {0x1000, "main"}})) << round;
        EXPECT_EQ(listOf(c.cat.map[1]), (std::vector<Func>{{0x1000, "ServerMain"}})) << round;
    }
    EXPECT_TRUE(exists(dir.file("game.maps/client.alg")));
    EXPECT_TRUE(exists(dir.file("game.maps/server.alg")));
    EXPECT_EQ(readFile(dir.file("game.alg")), "a user's own file");
}

TEST_F(MapCatalog, EmptyListIsLoadedAgainAndGetsNoCacheFile) {
    writeFile(dir.file("late.map"), "  Address\n\n 0001:00000000 main 00401000\n");  // no load address
    writeFile(dir.file("empty.map"), "no linker map here\n");
    writeFile(catPath, "5 late.map\n6 empty.map\n");
    {
        Catalog c;
        ASSERT_EQ(cxr_mapcat_Create(&c.cat, catPath.c_str()), RESULT_OK);
        EXPECT_EQ(find(c, 5), 0);
        EXPECT_EQ(find(c, 6), 1);
        EXPECT_EQ(c.cat.map[0].firstfunc, nullptr);
        EXPECT_EQ(c.cat.map[1].firstfunc, nullptr);
        writeFile(dir.file("late.map"), kMapText);
        EXPECT_EQ(find(c, 5), 0);
        EXPECT_EQ(listOf(c.cat.map[0]).size(), 2u);
    }
    EXPECT_TRUE(exists(dir.file("late.alg")));
    EXPECT_FALSE(exists(dir.file("empty.alg")));
}

TEST_F(MapCatalog, DestroyEmptiesTheCatalogOnce) {
    writeFile(dir.file("good.map"), kMapText);
    writeFile(catPath, "20 good.map\n");
    cxr_mapcat_t cat{};
    ASSERT_EQ(cxr_mapcat_Create(&cat, catPath.c_str()), RESULT_OK);
    cxr_modfile_t mod{0x20, nullptr};
    ASSERT_EQ(cxr_map_Find(&cat, &mod), 0);
    cxr_mapcat_Destroy(&cat);
    EXPECT_EQ(cat.nmap, 0u);
    EXPECT_EQ(cat.map, nullptr);
    cxr_mapcat_Destroy(&cat);
    cxr_mapcat_Destroy(nullptr);
    EXPECT_EQ(cxr_map_Find(&cat, &mod), -1);

    // The destroyed record can be created again.
    ASSERT_EQ(cxr_mapcat_Create(&cat, catPath.c_str()), RESULT_OK);
    EXPECT_EQ(cxr_map_Find(&cat, &mod), 0);
    cxr_mapcat_Destroy(&cat);
}

}  // namespace
