#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/map_test_util.h"
#include "support/record_builder.h"

using namespace cxr::test;
using cxr::test::RecordBuilder;

namespace {

constexpr uint32_t kGameCrc = 0x1A2B3C4D;   // map in sub/, functions below
constexpr uint32_t kNoMapCrc = 0x0BADF00D;  // listed nowhere
constexpr uint32_t kEmptyCrc = 0x0E0E0E0E;  // map without a preferred load address
constexpr uint32_t kGoneCrc = 0x60E60E60;   // listed, but its map file is missing

// Listed in ascending order, so each symbol takes the head of the list:
// of the two at 0x2000, TieB comes first. The absolute symbol at 0 lies
// below the load address and so starts at 0xFFC00000, the highest.
const std::string kGameMap =
    " game\n\n Preferred load address is 00400000\n\n"
    "  Address         Symbol                     Rva+Base       Object\n\n"
    " 0000:00000000       __abs_origin               00000000     <absolute>\n"
    " 0001:00000000       main                       00401000 f   main.obj\n"
    " 0001:00000200       GameLoop                   00401200 f   game.obj\n"
    " 0001:00001000       TieA                       00402000 f   tie.obj\n"
    " 0001:00001000       TieB                       00402000 f   tie.obj\n"
    " 0001:0003f000       Last                       00440000 f   last.obj\n";

const std::string kEmptyMap =
    " empty\n\n  Address         Symbol                     Rva+Base       Object\n\n"
    " 0001:00000000       main                       00401000 f   main.obj\n";

struct Expect {
    std::string name;
    uint32_t load_addr;
    uint32_t offset_addr;
    std::string mappath;
};

void expectEntry(const cxr_modfunc_t &mf, const Expect &e) {
    ASSERT_NE(mf.name, nullptr);
    ASSERT_NE(mf.mappath, nullptr);
    EXPECT_EQ(mf.name, e.name);
    EXPECT_EQ(mf.load_addr, e.load_addr);
    EXPECT_EQ(mf.offset_addr, e.offset_addr);
    EXPECT_EQ(mf.mappath, e.mappath);
}

bool isZero(const cxr_modfunc_t &mf) {
    return mf.name == nullptr && mf.mappath == nullptr && mf.load_addr == 0 && mf.offset_addr == 0;
}

class Symbolize : public ::testing::Test {
protected:
    TempDir dir;
    cxr_mapcat_t cat{};

    void SetUp() override {
        std::filesystem::create_directory(dir.file("sub"));
        writeFile(dir.file("sub/game.map"), kGameMap);
        writeFile(dir.file("empty.map"), kEmptyMap);
        char catalog[256];
        std::snprintf(catalog, sizeof catalog, "%08x sub/game.map\n%08x empty.map\n%08x gone.map\n", kGameCrc,
                      kEmptyCrc, kGoneCrc);
        writeFile(dir.file("catalog.txt"), catalog);
        ASSERT_EQ(cxr_mapcat_Create(&cat, dir.file("catalog.txt").c_str()), RESULT_OK);
    }
    void TearDown() override { cxr_mapcat_Destroy(&cat); }

    // A record whose modules are, in order: the game module, a module
    // without map, a module with an empty map, a module whose map is gone.
    static void addModules(RecordBuilder &b) {
        b.module(kGameCrc, "game.exe").module(kNoMapCrc, "other.dll");
        b.module(kEmptyCrc, "empty.dll").module(kGoneCrc, "gone.dll");
    }
};

struct OutcomeCase {
    const char *what;
    uint32_t mod_index;
    uint32_t offset;
    Expect expect;
};

const OutcomeCase kOutcomes[] = {
    {"no module, above the kernel boundary", 0, 0x80000001, {"(kernel)", 0x80000001, 0, "(unknown)"}},
    {"no module, at the kernel boundary", 0, 0x80000000, {"(unknown)", 0x80000000, 0, "(unknown)"}},
    {"module without map", 2, 0x1234, {"(unknown)", 0, 0, "(unknown)"}},
    {"module without map, kernel half", 2, 0x90000000, {"(kernel)", 0x90000000, 0, "(unknown)"}},
    {"module index beyond the module list", 9, 0x1234, {"(unknown)", 0, 0, "(unknown)"}},
    {"module whose map file is missing", 4, 0x1234, {"(unknown)", 0, 0, "(unknown)"}},
    {"map with an empty list", 3, 0x1000, {"(unknown)", 0, 0, "(unknown)"}},
    {"at a function start", 1, 0x1200, {"GameLoop", 0x401200, 0, "sub"}},
    {"inside a function", 1, 0x1234, {"GameLoop", 0x401234, 0x34, "sub"}},
    {"below the lowest function", 1, 0x0FFF, {"(unknown)", 0, 0, "(unknown)"}},
    {"two functions at one address", 1, 0x2004, {"TieB", 0x402004, 4, "sub"}},
    {"far into the gap below the highest", 1, 0x1040000, {"Last", 0x1440000, 0x1000000, "sub"}},
    // The highest function starts at 0xFFC00000; its load address wraps.
    {"highest function, exactly 100000 beyond", 1, 0xFFC00000 + 100000, {"__abs_origin", 100000, 100000, "sub"}},
    {"highest function, 100001 beyond", 1, 0xFFC00000 + 100001, {"(addr too large)", 0, 0, "sub"}},
};

void PrintTo(const OutcomeCase &c, std::ostream *os) { *os << c.what; }

class SymbolizeOutcome : public Symbolize, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(SymbolizeOutcome, FillsTheEntry) {
    const OutcomeCase &c = GetParam();
    RecordBuilder b;
    addModules(b);
    b.stack(c.mod_index, c.offset);
    ASSERT_EQ(cxr_getAllInfo(b.get(), &cat), RESULT_OK);
    ASSERT_NE(b.rec().modfunc, nullptr);
    expectEntry(b.rec().modfunc[0], c.expect);
}

INSTANTIATE_TEST_SUITE_P(Table, SymbolizeOutcome, ::testing::ValuesIn(kOutcomes), caseName<OutcomeCase>);

TEST_F(Symbolize, WholeStackInOrderThroughOneLoadOfEachMap) {
    RecordBuilder b;
    addModules(b);
    b.stack(1, 0x1010).stack(0, 0x7FFE0000).stack(1, 0x2000).stack(2, 0x10);
    ASSERT_EQ(cxr_getAllInfo(b.get(), &cat), RESULT_OK);
    const cxr_modfunc_t *mf = b.rec().modfunc;
    expectEntry(mf[0], {"main", 0x401010, 0x10, "sub"});
    expectEntry(mf[1], {"(unknown)", 0x7FFE0000, 0, "(unknown)"});
    expectEntry(mf[2], {"TieB", 0x402000, 0, "sub"});
    expectEntry(mf[3], {"(unknown)", 0, 0, "(unknown)"});
    // The game map was loaded once and is not opened again: a later
    // record is still named from it after the text is gone.
    std::filesystem::remove(dir.file("sub/game.map"));
    RecordBuilder later;
    addModules(later);
    later.stack(1, 0x1200);
    ASSERT_EQ(cxr_getAllInfo(later.get(), &cat), RESULT_OK);
    expectEntry(later.rec().modfunc[0], {"GameLoop", 0x401200, 0, "sub"});
}

TEST_F(Symbolize, ArgumentsAndRecordsWithNothingToDo) {
    RecordBuilder full;
    addModules(full);
    full.stack(1, 0x1200);
    EXPECT_EQ(cxr_getAllInfo(nullptr, &cat), RESULT_INVALID);
    EXPECT_EQ(cxr_getAllInfo(full.get(), nullptr), RESULT_INVALID);
    EXPECT_EQ(full.rec().modfunc, nullptr);

    // Stack entries without any module: nothing is symbolized, not even
    // the module-less ones.
    RecordBuilder noModules;
    noModules.stack(0, 0x80000001);
    EXPECT_EQ(cxr_getAllInfo(noModules.get(), &cat), RESULT_NOT_AVAILABLE);
    EXPECT_EQ(noModules.rec().modfunc, nullptr);

    RecordBuilder noStack;
    addModules(noStack);
    EXPECT_EQ(cxr_getAllInfo(noStack.get(), &cat), RESULT_NOT_AVAILABLE);
    EXPECT_EQ(noStack.rec().modfunc, nullptr);
}

TEST_F(Symbolize, CountsWithoutTheirArraysAreRefused) {
    // What a decode that ran out of memory leaves: a count, no array.
    RecordBuilder noStackArray;
    addModules(noStackArray);
    noStackArray.get()->nstk = 3;
    EXPECT_EQ(cxr_getAllInfo(noStackArray.get(), &cat), RESULT_INVALID);
    EXPECT_EQ(noStackArray.rec().modfunc, nullptr);
    noStackArray.get()->nstk = 0;

    RecordBuilder noModuleArray;
    noModuleArray.stack(1, 0x1200);
    noModuleArray.get()->nmod = 2;
    EXPECT_EQ(cxr_getAllInfo(noModuleArray.get(), &cat), RESULT_INVALID);
    EXPECT_EQ(noModuleArray.rec().modfunc, nullptr);
    noModuleArray.get()->nmod = 0;
}

TEST_F(Symbolize, SecondCallReplacesTheFirstArray) {
    RecordBuilder b;
    addModules(b);
    b.stack(1, 0x1200).stack(1, 0x1010);
    ASSERT_EQ(cxr_getAllInfo(b.get(), &cat), RESULT_OK);
    expectEntry(b.rec().modfunc[0], {"GameLoop", 0x401200, 0, "sub"});

    // Against a catalog that knows no module, the same record now reads
    // unresolved; the first array and its strings are gone (the leak
    // checker of the sanitizer build sees any that is not).
    writeFile(dir.file("none.txt"), "# no entries\n");
    cxr_mapcat_t none{};
    ASSERT_EQ(cxr_mapcat_Create(&none, dir.file("none.txt").c_str()), RESULT_OK);
    EXPECT_EQ(cxr_getAllInfo(b.get(), &none), RESULT_OK);
    cxr_mapcat_Destroy(&none);
    expectEntry(b.rec().modfunc[0], {"(unknown)", 0, 0, "(unknown)"});
    expectEntry(b.rec().modfunc[1], {"(unknown)", 0, 0, "(unknown)"});
}

TEST_F(Symbolize, DestroyedCatalogStopsAtTheFirstEntry) {
    RecordBuilder b;
    addModules(b);
    b.stack(0, 0x10).stack(1, 0x1200);
    cxr_mapcat_Destroy(&cat);
    EXPECT_EQ(cxr_getAllInfo(b.get(), &cat), RESULT_INVALID);
    ASSERT_NE(b.rec().modfunc, nullptr);
    EXPECT_TRUE(isZero(b.rec().modfunc[0]));
    EXPECT_TRUE(isZero(b.rec().modfunc[1]));
}

TEST_F(Symbolize, MapWithoutReldirOrFunctionWithoutNameIsUnresolved) {
    RecordBuilder b;
    addModules(b);
    b.stack(1, 0x1210);
    cxr_modfile_t game{kGameCrc, nullptr};
    const int idx = cxr_map_Find(&cat, &game);
    ASSERT_EQ(idx, 0);
    cxr_map_t &map = cat.map[idx];

    // A function whose name could not be copied ends the search there.
    cxr_map_func_t *gameLoop = map.firstfunc;
    while (gameLoop != nullptr && gameLoop->start_addr != 0x1200) gameLoop = gameLoop->next;
    ASSERT_NE(gameLoop, nullptr);
    char *name = gameLoop->name;
    gameLoop->name = nullptr;
    ASSERT_EQ(cxr_getAllInfo(b.get(), &cat), RESULT_OK);
    expectEntry(b.rec().modfunc[0], {"(unknown)", 0, 0, "(unknown)"});
    gameLoop->name = name;

    // A map whose directory could not be copied names nothing.
    char *reldir = map.reldir;
    map.reldir = nullptr;
    ASSERT_EQ(cxr_getAllInfo(b.get(), &cat), RESULT_OK);
    expectEntry(b.rec().modfunc[0], {"(unknown)", 0, 0, "(unknown)"});
    map.reldir = reldir;
}

// Every allocation of a call fails in turn: the call reports no memory,
// the entries before the failing one are complete, the failing one holds
// what it got, the rest stay zeroed, and the record releases cleanly.
TEST_F(Symbolize, EachAllocationFailure) {
    RecordBuilder ref;
    addModules(ref);
    ref.stack(1, 0x1200).stack(0, 0x80000004).stack(2, 0x10).stack(1, 0xFFC00000 + 200000);
    ASSERT_EQ(cxr_getAllInfo(ref.get(), &cat), RESULT_OK);  // loads the maps
    const uint32_t n = ref.rec().nstk;

    bool reachedOk = false;
    unsigned failedRuns = 0;
    for (unsigned long seq = 0; !reachedOk && seq < 64; ++seq) {
        SCOPED_TRACE("failing allocation " + std::to_string(seq));
        RecordBuilder b;
        addModules(b);
        for (uint32_t i = 0; i < n; ++i) b.stack(ref.rec().stk[i].mod_index, ref.rec().stk[i].offset_addr);
        dp_result_t rc;
        {
            FailAllocation fail(seq);
            rc = cxr_getAllInfo(b.get(), &cat);
        }
        if (rc == RESULT_OK) {
            reachedOk = true;
            continue;
        }
        ASSERT_EQ(rc, RESULT_NO_MEMORY);
        ++failedRuns;
        const cxr_modfunc_t *mf = b.rec().modfunc;
        if (mf == nullptr) continue;  // the array itself
        uint32_t i = 0;
        for (; i < n && mf[i].name != nullptr && mf[i].mappath != nullptr; ++i) {
            const cxr_modfunc_t &r = ref.rec().modfunc[i];
            expectEntry(mf[i], {r.name, r.load_addr, r.offset_addr, r.mappath});
        }
        ASSERT_LT(i, n) << "every entry complete, yet no memory reported";
        if (mf[i].name != nullptr) {
            EXPECT_STREQ(mf[i].name, ref.rec().modfunc[i].name);
        }
        if (mf[i].mappath != nullptr) {
            EXPECT_STREQ(mf[i].mappath, ref.rec().modfunc[i].mappath);
        }
        for (++i; i < n; ++i) EXPECT_TRUE(isZero(mf[i])) << "entry " << i;
    }
    EXPECT_TRUE(reachedOk);
    EXPECT_GE(failedRuns, 1 + n);  // the array, and at least one copy per entry
}

TEST_F(Symbolize, ShippedExampleMap) {
    const std::string src = std::string(CXR_SOURCE_DIR) + "/examples/maps/";
    writeFile(dir.file("catalog.txt"), readFile(src + "catalog.txt"));
    writeFile(dir.file("game.map"), readFile(src + "game.map"));
    cxr_mapcat_t example{};
    ASSERT_EQ(cxr_mapcat_Create(&example, dir.file("catalog.txt").c_str()), RESULT_OK);
    RecordBuilder b;
    b.module(kGameCrc, "game.exe").stack(1, 0x1810).stack(1, 0x2a04);
    EXPECT_EQ(cxr_getAllInfo(b.get(), &example), RESULT_OK);
    cxr_mapcat_Destroy(&example);
    expectEntry(b.rec().modfunc[0], {"RenderFrame", 0x401810, 0x10, "."});
    expectEntry(b.rec().modfunc[1], {"ShutdownGame", 0x402a04, 4, "."});
}

}  // namespace
