#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/map_test_util.h"

using namespace cxr::test;

namespace {

// The list's order and its tail pointer agree.
void expectListShape(const cxr_map_t &map) {
    const cxr_map_func_t *last = nullptr;
    for (const cxr_map_func_t *f = map.firstfunc; f != nullptr; f = f->next) {
        if (f->next != nullptr) {
            EXPECT_GE(f->start_addr, f->next->start_addr);
        }
        last = f;
    }
    EXPECT_EQ(map.lastfunc, last);
}

struct InsertCase {
    const char *what;
    std::vector<Func> inserted;
    std::vector<std::string> expected;  // names, head first
};

class InsertOrder : public ::testing::TestWithParam<InsertCase> {};

TEST_P(InsertOrder, PlacesEntriesHighestFirstWithTies) {
    const InsertCase &c = GetParam();
    ScopedMap m;
    for (const auto &[addr, name] : c.inserted) cxr_map_addFunc(&m.map, name.c_str(), addr);
    std::vector<std::string> names;
    for (const auto &f : listOf(m.map)) names.push_back(f.second);
    EXPECT_EQ(names, c.expected);
    expectListShape(m.map);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InsertOrder,
    ::testing::Values(
        InsertCase{"ascending, head path only", {{100, "a"}, {200, "b"}, {300, "c"}}, {"c", "b", "a"}},
        InsertCase{"descending, tail path only", {{300, "c"}, {200, "b"}, {100, "a"}}, {"c", "b", "a"}},
        InsertCase{"middle walk", {{300, "c"}, {100, "a"}, {200, "b"}}, {"c", "b", "a"}},
        InsertCase{"walks several entries",
                   {{500, "e"}, {100, "a"}, {400, "d"}, {300, "c"}, {200, "b"}, {350, "x"}},
                   {"e", "d", "x", "c", "b", "a"}},
        InsertCase{"tie with head: newest first", {{100, "A"}, {100, "B"}}, {"B", "A"}},
        InsertCase{"tie with tail below head: newest last", {{300, "H"}, {50, "A"}, {50, "B"}}, {"H", "A", "B"}},
        InsertCase{
            "tie inside the list: newest first", {{300, "H"}, {10, "L"}, {100, "A"}, {100, "B"}}, {"H", "B", "A", "L"}},
        InsertCase{"highest unsigned address",
                   {{0x10, "low"}, {0xFFC00000u, "abs"}, {0x80000000u, "mid"}},
                   {"abs", "mid", "low"}}),
    caseName<InsertCase>);

TEST(AddFunc, AbsentNameAddsNothing) {
    ScopedMap m;
    cxr_map_addFunc(&m.map, "a", 10);
    cxr_map_addFunc(&m.map, nullptr, 20);
    EXPECT_EQ(listOf(m.map), (std::vector<Func>{{10, "a"}}));
}

TEST(AddFunc, FailedAllocationsLoseTheEntryOrItsName) {
    ScopedMap m;
    {
        FailAllocation fail(0);  // the entry itself
        cxr_map_addFunc(&m.map, "lost", 10);
    }
    EXPECT_EQ(m.map.firstfunc, nullptr);
    {
        FailAllocation fail(1);  // the copy of the name
        cxr_map_addFunc(&m.map, "nameless", 10);
    }
    EXPECT_EQ(listOf(m.map), (std::vector<Func>{{10, "<null>"}}));
}

TEST(Unload, EmptiesTheListWhichCanBeFilledAgain) {
    ScopedMap m;
    m.map.crc = 7;
    m.map.load_addr = 0x400000;
    cxr_map_addFunc(&m.map, "a", 1);
    cxr_map_addFunc(&m.map, "b", 2);
    cxr_map_Unload(&m.map, 0);
    EXPECT_EQ(m.map.firstfunc, nullptr);
    EXPECT_EQ(m.map.lastfunc, nullptr);
    EXPECT_EQ(m.map.crc, 7u);
    EXPECT_EQ(m.map.load_addr, 0x400000u);
    cxr_map_addFunc(&m.map, "c", 3);
    EXPECT_EQ(listOf(m.map), (std::vector<Func>{{3, "c"}}));
    expectListShape(m.map);
}

TEST(AlgPath, FirstDotMapBecomesDotAlgAndEndsThePath) {
    struct Case {
        std::string path;
        bool ok;
        std::string alg;
    };
    const std::vector<Case> cases = {
        {"maps/game.map", true, "maps/game.alg"},
        {"x.map.old", true, "x.alg"},
        {"a.map/b.map", true, "a.map/b.alg"},
        {"game.maps/client.map", true, "game.maps/client.alg"},
        {"game.maps/client", false, ""},
        {"x.map/", false, ""},
        {"/abs/dir.map/y.map.1", true, "/abs/dir.map/y.alg"},
        {".map", true, ".alg"},
        {"game.MAP", false, ""},
        {"game.ma", false, ""},
        {std::string(250, 'p') + ".map", true, std::string(250, 'p') + ".alg"},
        {std::string(251, 'p') + ".map", false, ""},  // 255 characters
    };
    for (const Case &c : cases) {
        std::string alg = "untouched";
        EXPECT_EQ(cxr::detail::mapCachePath(c.path.c_str(), alg), c.ok) << c.path;
        EXPECT_EQ(alg, c.ok ? c.alg : "untouched") << c.path;
    }
    std::string alg;
    EXPECT_FALSE(cxr::detail::mapCachePath(nullptr, alg));
}

class AlgFile : public ::testing::Test {
protected:
    TempDir dir;
    std::string alg = dir.file("m.alg");
};

TEST_F(AlgFile, WritesTheDocumentedLayout) {
    ScopedMap m;
    m.map.load_addr = 0x00400000;
    cxr_map_addFunc(&m.map, "lo", 0x10);
    cxr_map_addFunc(&m.map, "high", 0x1234);
    ASSERT_EQ(cxr_map_algWrite(&m.map, alg.c_str()), RESULT_OK);
    const std::string expected = std::string("\x65\x78", 2) + std::string("\x00\x00\x40\x00", 4) +
                                 std::string("\x34\x12\x00\x00\x04\x00", 6) + "high" +
                                 std::string("\x10\x00\x00\x00\x02\x00", 6) + "lo" + std::string("\x65\x78", 2);
    EXPECT_EQ(readFile(alg), expected);
}

TEST_F(AlgFile, WriteAndReadKeepTheListExceptTiesAtTheTop) {
    ScopedMap src;
    src.map.load_addr = 0x10000000;
    // Enough entries of varied length to cross many 4096-byte chunks, a
    // name of the longest length that reads back, and an empty name.
    std::vector<Func> expected;
    cxr_map_addFunc(&src.map, "top1", 0xF0000000u);
    cxr_map_addFunc(&src.map, "top2", 0xF0000000u);  // in front of top1
    cxr_map_addFunc(&src.map, std::string(4089, 'L').c_str(), 0x7000000);
    cxr_map_addFunc(&src.map, "", 0x6000000);
    for (uint32_t i = 0; i < 3000; ++i)
        cxr_map_addFunc(&src.map, std::string("f").append(std::to_string(i)).append(i % 37, 'x').c_str(),
                        0x100000 - i * 16);
    cxr_map_addFunc(&src.map, "dupA", 0x100);  // tail ties keep their order
    cxr_map_addFunc(&src.map, "dupB", 0x100);
    ASSERT_EQ(cxr_map_algWrite(&src.map, alg.c_str()), RESULT_OK);

    ScopedMap back;
    ASSERT_EQ(cxr_map_algRead(&back.map, alg.c_str()), RESULT_OK);
    EXPECT_EQ(back.map.load_addr, 0x10000000u);
    std::vector<Func> want = listOf(src.map);
    ASSERT_EQ(want[0].second, "top2");
    std::swap(want[0], want[1]);
    EXPECT_EQ(listOf(back.map), want);
    expectListShape(back.map);
}

TEST_F(AlgFile, EmptyListIsEightBytesAndReadsBackEmpty) {
    ScopedMap m;
    m.map.load_addr = 0x00400000;
    ASSERT_EQ(cxr_map_algWrite(&m.map, alg.c_str()), RESULT_OK);
    EXPECT_EQ(readFile(alg), kAlgTag + le32(0x00400000) + kAlgTag);

    ScopedMap back;
    EXPECT_EQ(cxr_map_algRead(&back.map, alg.c_str()), RESULT_OK);
    EXPECT_EQ(back.map.load_addr, 0x00400000u);
    EXPECT_EQ(back.map.firstfunc, nullptr);
    EXPECT_TRUE(exists(alg));
}

TEST_F(AlgFile, ReadsEntriesCarriedAcrossChunks) {
    // Entries of 4000-byte names: the second starts inside the first
    // chunk and is carried into the next read.
    const std::string a(4000, 'a'), b(4000, 'b'), c(10, 'c');
    writeFile(alg, kAlgTag + le32(1) + algEntry(300, a) + algEntry(200, b) + algEntry(100, c) + kAlgTag);
    ScopedMap m;
    ASSERT_EQ(cxr_map_algRead(&m.map, alg.c_str()), RESULT_OK);
    EXPECT_EQ(listOf(m.map), (std::vector<Func>{{300, a}, {200, b}, {100, c}}));
}

TEST_F(AlgFile, NotValidFilesAreRemovedAndReleaseTheirEntries) {
    struct Case {
        const char *what;
        std::string bytes;
    };
    const std::string header = kAlgTag + le32(0x400000);
    const std::string cut = algEntry(0x20, "second");
    const std::vector<Case> cases = {
        {"empty file", ""},
        {"shorter than the header", kAlgTag + "\x01\x02"},
        {"header only", header},
        {"wrong first tag", le32(0x7866) + le32(0) + kAlgTag},
        {"one stray byte after the header", header + "\x65"},
        {"cut inside an entry", header + algEntry(0x30, "first") + cut.substr(0, 8)},
        {"no closing tag", header + algEntry(0x30, "first") + "zz"},
        {"closing tag cut short", header + algEntry(0x30, "first") + "\x65"},
        {"name of 4090 bytes", header + algEntry(0x1000, std::string(4090, 'n')) + kAlgTag},
        {"hostile name length",
         header + algEntry(0x30, "first") + le32(0x20) + le16(0xFFFF) + std::string(9000, 'q') + kAlgTag},
        {"hostile length at the end", header + le32(0x20) + le16(0xFFFF) + "ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(alg, c.bytes);
        ScopedMap m;
        EXPECT_EQ(cxr_map_algRead(&m.map, alg.c_str()), RESULT_INVALID);
        EXPECT_FALSE(exists(alg));
        EXPECT_EQ(m.map.firstfunc, nullptr);
        EXPECT_EQ(m.map.lastfunc, nullptr);
    }
}

TEST_F(AlgFile, BadHeaderLeavesLoadAddressAndBadEndKeepsIt) {
    ScopedMap m;
    m.map.load_addr = 0x1111;
    writeFile(alg, le32(0x12345678) + le32(0x400000));
    EXPECT_EQ(cxr_map_algRead(&m.map, alg.c_str()), RESULT_INVALID);
    EXPECT_EQ(m.map.load_addr, 0x1111u);

    writeFile(alg, kAlgTag + le32(0x400000) + algEntry(1, "x"));
    EXPECT_EQ(cxr_map_algRead(&m.map, alg.c_str()), RESULT_INVALID);
    EXPECT_EQ(m.map.load_addr, 0x400000u);
}

TEST_F(AlgFile, OversizedEntryStartingWithTheTagReadsAsTheEnd) {
    // A 4090-byte name never fits a chunk and stays carried to the end of
    // the file; when its start address begins with the tag bytes, the
    // carried bytes look like a closing tag.
    writeFile(alg, kAlgTag + le32(0x400000) + algEntry(0x00017865, std::string(4090, 'n')) + kAlgTag);
    ScopedMap m;
    EXPECT_EQ(cxr_map_algRead(&m.map, alg.c_str()), RESULT_OK);
    EXPECT_EQ(m.map.firstfunc, nullptr);
    EXPECT_TRUE(exists(alg));
}

// A list read from a cache file lives in one block with its index; it
// still takes entries (at their places) and is released whole.
TEST_F(AlgFile, ListReadInOnePieceChangesLikeAnyOther) {
    writeFile(alg,
              kAlgTag + le32(0x400000) + algEntry(0x300, "c") + algEntry(0x200, "b") + algEntry(0x100, "a") + kAlgTag);
    ScopedMap m;
    ASSERT_EQ(cxr_map_algRead(&m.map, alg.c_str()), RESULT_OK);
    ASSERT_TRUE(cxr::detail::listInBlock(&m.map));
    ASSERT_EQ(m.map.nfuncindex, 3u);
    EXPECT_STREQ(cxr::detail::functionAt(&m.map, 0x250)->name, "b");
    cxr::detail::buildFunctionIndex(&m.map);  // already built with the list: kept
    cxr::detail::releaseFunctionIndex(&m.map);
    EXPECT_TRUE(cxr::detail::listInBlock(&m.map));
    EXPECT_STREQ(cxr::detail::functionAt(&m.map, 0x100)->name, "a");

    cxr_map_addFunc(&m.map, "between", 0x180);
    EXPECT_FALSE(cxr::detail::listInBlock(&m.map));
    EXPECT_EQ(listOf(m.map), (std::vector<Func>{{0x300, "c"}, {0x200, "b"}, {0x180, "between"}, {0x100, "a"}}));
    expectListShape(m.map);
    EXPECT_STREQ(cxr::detail::functionAt(&m.map, 0x190)->name, "between");
    cxr_map_Unload(&m.map, 0);

    ASSERT_EQ(cxr_map_algRead(&m.map, alg.c_str()), RESULT_OK);
    cxr_map_Unload(&m.map, 0);
    EXPECT_EQ(m.map.firstfunc, nullptr);
    EXPECT_EQ(m.map.funcindex, nullptr);
    EXPECT_EQ(m.map.nfuncindex, 0u);
}

// Entries out of order are placed as cxr_map_addFunc places them.
TEST_F(AlgFile, EntriesOutOfOrderAreReadInOrder) {
    writeFile(alg, kAlgTag + le32(0) + algEntry(0x100, "a") + algEntry(0x300, "c") + algEntry(0x200, "b") +
                       algEntry(0x300, "c2") + kAlgTag);
    ScopedMap m;
    ASSERT_EQ(cxr_map_algRead(&m.map, alg.c_str()), RESULT_OK);
    EXPECT_EQ(listOf(m.map), (std::vector<Func>{{0x300, "c2"}, {0x300, "c"}, {0x200, "b"}, {0x100, "a"}}));
    expectListShape(m.map);
    EXPECT_STREQ(cxr::detail::functionAt(&m.map, 0x250)->name, "b");
}

// Read-only use leaves a cache file that is not valid where it is; a fifo
// or a directory at the cache path is not read (nor waited for), and stays.
TEST_F(AlgFile, ReadOnlyUseAndSpecialFilesLeaveThePathAlone) {
    alarm(60);  // a read that blocks on the fifo ends the test
    writeFile(alg, "not a cache file");
    ScopedMap m;
    EXPECT_EQ(cxr::detail::readCacheFile(&m.map, alg.c_str(), cxr::detail::CacheUse::ReadOnly), RESULT_INVALID);
    EXPECT_EQ(readFile(alg), "not a cache file");
    std::filesystem::remove(alg);

    ASSERT_EQ(mkfifo(alg.c_str(), 0600), 0);
    EXPECT_EQ(cxr_map_algRead(&m.map, alg.c_str()), RESULT_NOT_AVAILABLE);
    cxr_map_addFunc(&m.map, "a", 1);
    EXPECT_EQ(cxr_map_algWrite(&m.map, alg.c_str()), RESULT_EXISTS);
    EXPECT_EQ(std::filesystem::status(alg).type(), std::filesystem::file_type::fifo);
    std::filesystem::remove(alg);

    std::filesystem::create_directory(alg);
    EXPECT_EQ(cxr_map_algRead(&m.map, alg.c_str()), RESULT_NOT_AVAILABLE);
    EXPECT_EQ(cxr_map_algWrite(&m.map, alg.c_str()), RESULT_EXISTS);
    EXPECT_TRUE(std::filesystem::is_directory(alg));
    alarm(0);
}

TEST_F(AlgFile, MissingFileIsNotAvailableAndNothingIsCreated) {
    ScopedMap m;
    EXPECT_EQ(cxr_map_algRead(&m.map, alg.c_str()), RESULT_NOT_AVAILABLE);
    EXPECT_FALSE(exists(alg));
}

TEST_F(AlgFile, WriterNeverOverwrites) {
    const std::string old = "not a cache file at all";
    writeFile(alg, old);
    ScopedMap m;
    cxr_map_addFunc(&m.map, "f", 1);
    EXPECT_EQ(cxr_map_algWrite(&m.map, alg.c_str()), RESULT_EXISTS);
    EXPECT_EQ(readFile(alg), old);
}

TEST_F(AlgFile, WriterRefusesEntriesThatCannotBeReadBackEqual) {
    struct Case {
        const char *what;
        bool nameless;
        std::size_t nameLength;
    };
    const std::vector<Case> cases = {
        {"name of 4090 bytes", false, 4090},
        {"name longer than a 16-bit length", false, 70000},
        {"entry without name", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedMap m;
        cxr_map_addFunc(&m.map, "ok", 0x10);
        if (c.nameless) {
            FailAllocation fail(1);
            cxr_map_addFunc(&m.map, "x", 0x20);
        } else {
            cxr_map_addFunc(&m.map, std::string(c.nameLength, 'n').c_str(), 0x20);
        }
        EXPECT_EQ(cxr_map_algWrite(&m.map, alg.c_str()), RESULT_INVALID);
        EXPECT_FALSE(exists(alg));
    }
}

TEST_F(AlgFile, WriterFailsWhereNoFileCanBeCreated) {
    ScopedMap m;
    cxr_map_addFunc(&m.map, "f", 1);
    const std::string nowhere = dir.file("no/such/dir/m.alg");
    EXPECT_EQ(cxr_map_algWrite(&m.map, nowhere.c_str()), RESULT_INVALID);
    EXPECT_FALSE(exists(nowhere));
}

TEST_F(AlgFile, OverlongPathsAreRefusedWithoutTouchingTheDisk) {
    // 255 characters: one more than a path may hold.
    std::string longAlg = dir.path() + "/";
    longAlg += std::string(255 - longAlg.size() - 4, 'a') + ".alg";
    ASSERT_EQ(longAlg.size(), 255u);
    writeFile(longAlg, "garbage");  // would be removed if it were read

    ScopedMap m;
    cxr_map_addFunc(&m.map, "f", 1);
    EXPECT_EQ(cxr_map_algRead(&m.map, longAlg.c_str()), RESULT_NOT_AVAILABLE);
    EXPECT_EQ(readFile(longAlg), "garbage");
    std::filesystem::remove(longAlg);
    EXPECT_EQ(cxr_map_algWrite(&m.map, longAlg.c_str()), RESULT_INVALID);
    EXPECT_FALSE(exists(longAlg));
}

TEST(UnloadWrite, WritesOnlyForANonEmptyListWithAMapPath) {
    TempDir dir;
    struct Case {
        const char *what;
        std::string path;  // empty: no path
        bool addEntry;
        std::string writtenAt;  // empty: nothing written
    };
    const std::string longMap = dir.path() + "/" + std::string(255 - dir.path().size() - 5, 'm') + ".map";
    const std::vector<Case> cases = {
        {"parsed map", dir.file("a.map"), true, dir.file("a.alg")},
        {"suffix after .map dropped", dir.file("b.map.old"), true, dir.file("b.alg")},
        {"empty list", dir.file("c.map"), false, ""},
        {"path without .map", dir.file("d.txt"), true, ""},
        {"no path", "", true, ""},
        {"path of 255 characters", longMap, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedMap m(c.path);
        if (c.addEntry) cxr_map_addFunc(&m.map, "f", 0x40);
        cxr_map_Unload(&m.map, 1);
        EXPECT_EQ(m.map.firstfunc, nullptr);
        EXPECT_EQ(m.map.lastfunc, nullptr);
        std::vector<std::string> files;
        for (const auto &e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path());
        if (c.writtenAt.empty()) {
            EXPECT_TRUE(files.empty());
        } else {
            EXPECT_EQ(files, std::vector<std::string>{c.writtenAt});
            ScopedMap back;
            EXPECT_EQ(cxr_map_algRead(&back.map, c.writtenAt.c_str()), RESULT_OK);
            EXPECT_EQ(listOf(back.map), (std::vector<Func>{{0x40, "f"}}));
        }
        for (const auto &f : files) std::filesystem::remove(f);
    }
}

TEST(UnloadWrite, ExistingCacheFileStaysAsItWas) {
    TempDir dir;
    const std::string alg = dir.file("a.alg");
    const std::string stale = kAlgTag + le32(0x400000) + algEntry(0x99, "old") + kAlgTag;
    writeFile(alg, stale);
    ScopedMap m(dir.file("a.map"));
    cxr_map_addFunc(&m.map, "new", 0x10);
    cxr_map_Unload(&m.map, 1);
    EXPECT_EQ(m.map.firstfunc, nullptr);
    EXPECT_EQ(readFile(alg), stale);
}

}  // namespace
