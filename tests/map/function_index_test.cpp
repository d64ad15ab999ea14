#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/map_test_util.h"

using namespace cxr::test;

namespace {

// Offsets worth asking about for a list: each start address and its
// neighbours, both ends of the address space, and random ones.
std::vector<uint32_t> probes(const cxr_map_t &map, std::mt19937 &rng) {
    std::vector<uint32_t> out{0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (const cxr_map_func_t *f = map.firstfunc; f != nullptr; f = f->next) {
        out.push_back(f->start_addr);
        out.push_back(f->start_addr - 1);
        out.push_back(f->start_addr + 1);
    }
    for (int i = 0; i < 50; ++i) out.push_back(static_cast<uint32_t>(rng()));
    return out;
}

void expectIndexMatchesWalk(cxr_map_t &map, std::mt19937 &rng) {
    for (uint32_t off : probes(map, rng)) {
        const cxr_map_func_t *walked = cxr::detail::walkFunctionAt(&map, off);
        const cxr_map_func_t *found = cxr::detail::functionAt(&map, off);
        ASSERT_EQ(found, walked) << "offset 0x" << std::hex << off << ": index gives " << (found ? found->name : "none")
                                 << ", walk gives " << (walked ? walked->name : "none");
    }
}

// Random lists, inserted in random order, with many entries sharing a
// start address (a narrow range of addresses, or one address for all)
// and now and then addresses at both ends of the 32-bit range.
TEST(FunctionIndex, AnswersAsTheWalkOnRandomizedMaps) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const std::size_t n = rng() % 300;
        const uint32_t spread = std::vector<uint32_t>{1, 8, 64, 100000, 0xFFFFFFFFu}[seed % 5];
        ScopedMap m;
        for (std::size_t i = 0; i < n; ++i) {
            uint32_t addr = static_cast<uint32_t>(rng() % (static_cast<uint64_t>(spread) + 1));
            if (rng() % 50 == 0) addr = (rng() % 2) ? 0u : 0xFFFFFFFFu;
            cxr_map_addFunc(&m.map, std::string("f").append(std::to_string(i)).c_str(), addr);
        }
        cxr::detail::buildFunctionIndex(&m.map);
        ASSERT_EQ(m.map.funcindex == nullptr, n == 0);
        expectIndexMatchesWalk(m.map, rng);
    }
}

TEST(FunctionIndex, FollowsTheListThroughChangesAndRelease) {
    std::mt19937 rng(7);
    ScopedMap m;
    cxr_map_addFunc(&m.map, "low", 0x100);
    cxr_map_addFunc(&m.map, "high", 0x900);
    cxr::detail::buildFunctionIndex(&m.map);
    ASSERT_NE(m.map.funcindex, nullptr);

    // An insertion drops the index, so no lookup answers for the old list.
    cxr_map_addFunc(&m.map, "middle", 0x500);
    EXPECT_EQ(m.map.funcindex, nullptr);
    ASSERT_NE(cxr::detail::functionAt(&m.map, 0x600), nullptr);
    EXPECT_STREQ(cxr::detail::functionAt(&m.map, 0x600)->name, "middle");
    EXPECT_NE(m.map.funcindex, nullptr);  // rebuilt by the lookup
    expectIndexMatchesWalk(m.map, rng);

    cxr_map_Unload(&m.map, 0);
    EXPECT_EQ(m.map.funcindex, nullptr);
    EXPECT_EQ(m.map.nfuncindex, 0u);
    EXPECT_EQ(cxr::detail::functionAt(&m.map, 0x600), nullptr);
}

TEST(FunctionIndex, WithoutAnIndexLookupsWalk) {
    ScopedMap m;
    for (uint32_t a : {0x10u, 0x20u, 0x20u, 0x30u}) cxr_map_addFunc(&m.map, "f", a);
    {
        // No memory for an index, neither now nor at the lookups.
        cxr::test::FailEveryAllocation noMemory;
        cxr::detail::buildFunctionIndex(&m.map);
        EXPECT_EQ(m.map.funcindex, nullptr);
        EXPECT_EQ(cxr::detail::functionAt(&m.map, 0x25), m.map.firstfunc->next);
        EXPECT_EQ(cxr::detail::functionAt(&m.map, 0x5), nullptr);
        EXPECT_EQ(m.map.funcindex, nullptr);
    }

    // A list put together out of order gets no index; the walk answers.
    cxr_map_func_t a{const_cast<char *>("a"), 0x10, nullptr};
    cxr_map_func_t b{const_cast<char *>("b"), 0x40, nullptr};
    a.next = &b;
    cxr_map_t bad{};
    bad.firstfunc = &a;
    bad.lastfunc = &b;
    cxr::detail::buildFunctionIndex(&bad);
    EXPECT_EQ(bad.funcindex, nullptr);
    EXPECT_EQ(cxr::detail::functionAt(&bad, 0x50), &a);
}

TEST(FunctionIndex, LoadedMapsComeWithAnIndex) {
    TempDir dir;
    std::string path = dir.file("m.map");
    writeFile(path,
              " Preferred load address is 00400000\n\n"
              "  Address         Symbol                     Rva+Base       Object\n\n"
              " 0001:00000000       main                       00401000 f   main.obj\n"
              " 0001:00000100       Update                     00401100 f   main.obj\n");
    for (const char *from : {"text", "cache file"}) {
        SCOPED_TRACE(from);
        ScopedMap m(path);
        ASSERT_EQ(cxr_map_Load(&m.map), RESULT_OK);
        ASSERT_EQ(m.map.nfuncindex, 2u);
        EXPECT_EQ(m.map.funcindex[0].func, m.map.firstfunc);
        cxr_map_Unload(&m.map, 1);  // the first round writes the cache file
        ASSERT_TRUE(exists(dir.file("m.alg")));
    }
}

}  // namespace
