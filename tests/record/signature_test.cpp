/*
 * Checks the stack signature, a CRC over the checksum and offset of entries that have a module,
 * together with its text form and the lookup of an entry's module. Tests fill the vectors of
 * StackFixture and pass the record from view() to the calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "record/record_internal.h"

namespace {

// A record view over stack and module tables owned by the test.
struct StackFixture {
    std::vector<cxr_stack_entry_t> stk;
    std::vector<cxr_modfile_t> mod;
    cxr_t rec{};

    // Rebuilds the record on each call, because growing a vector can move its data. Call it again
    // after a change; empty tables become null with count 0.
    const cxr_t *view() {
        rec = cxr_t{};
        rec.nstk = static_cast<uint32_t>(stk.size());
        rec.stk = stk.empty() ? nullptr : stk.data();
        rec.nmod = static_cast<uint32_t>(mod.size());
        rec.mod = mod.empty() ? nullptr : mod.data();
        return &rec;
    }
};

std::string sigText(uint32_t sig) {
    // Two groups of four digits, a dash and the terminator make 10 bytes.
    char buf[10];
    std::memset(buf, 'x', sizeof buf);
    cxr_signature_toString(sig, buf);
    return std::string(buf);
}

TEST(Signature, KnownValuesAndText) {
    StackFixture f;
    f.mod = {{0x12345678u, nullptr}, {0x9ABCDEF0u, nullptr}};
    f.stk = {{1, 0x1000}};
    EXPECT_EQ(cxr_getSignature(f.view()), 0x6516D4ACu);
    EXPECT_EQ(sigText(0x6516D4ACu), "6516-D4AC");

    f.stk.push_back({2, 0x20});
    EXPECT_EQ(cxr_getSignature(f.view()), 0x00929C01u);
    EXPECT_EQ(sigText(0x00929C01u), "0092-9C01");

    // An entry without a module in between adds nothing.
    f.stk.insert(f.stk.begin() + 1, cxr_stack_entry_t{0, 0xDEADBEEF});
    EXPECT_EQ(cxr_getSignature(f.view()), 0x00929C01u);
}

TEST(Signature, IsCrcOfChecksumOffsetPairs) {
    StackFixture f;
    f.mod = {{0xA1B2C3D4u, nullptr}};
    f.stk = {{1, 0x10}, {1, 0x20}};
    // Both numbers go in low byte first: 0xA1B2C3D4 as D4 C3 B2 A1, then offset 0x10 as 10 00 00
    // 00, 16 bytes for two entries.
    const unsigned char bytes[] = {0xD4, 0xC3, 0xB2, 0xA1, 0x10, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1, 0x20, 0, 0, 0};
    EXPECT_EQ(cxr_getSignature(f.view()), dp_crc32(bytes, sizeof bytes));
}

TEST(Signature, RefusalsGiveZero) {
    StackFixture f;
    f.mod = {{0x12345678u, nullptr}};
    EXPECT_EQ(cxr_getSignature(nullptr), 0u);
    EXPECT_EQ(cxr_getSignature(f.view()), 0u) << "no stack";

    f.stk.assign(64, cxr_stack_entry_t{1, 0x1000});
    EXPECT_NE(cxr_getSignature(f.view()), 0u) << "64 entries are signed";
    f.stk.push_back({1, 0x1000});
    EXPECT_EQ(cxr_getSignature(f.view()), 0u) << "65 entries are not";

    // One bad index refuses the whole stack, although the first entry is valid.
    f.stk = {{1, 0x1000}, {2, 0x1000}};
    EXPECT_EQ(cxr_getSignature(f.view()), 0u) << "module index beyond the table";

    f.stk = {{0, 0x1000}, {0, 0x90000000u}};
    EXPECT_EQ(cxr_getSignature(f.view()), 0u) << "no entry with a module";
    EXPECT_EQ(sigText(0), "0000-0000");
}

TEST(StackModule, LookupTable) {
    char game[] = "game.exe";
    StackFixture f;
    f.mod = {{0x1111u, game}, {0x2222u, nullptr}};
    f.stk = {{0, 0x80000000u}, {0, 0x80000001u}, {1, 0x10}, {2, 0x20}, {3, 0x30}};
    const cxr_t *rec = f.view();

    // Module 0 gets its name by address: 0x80000000 is still (unknown), 0x80000001 is (kernel). A
    // module without a name gives null but keeps its checksum, and module 3 of 2 gives null and 0.
    struct Row {
        unsigned index;
        const char *name;  // expected text, or nullptr
        uint32_t crc;
    } rows[] = {
        {0, "(unknown)", 0}, {1, "(kernel)", 0}, {2, "game.exe", 0x1111u}, {3, nullptr, 0x2222u}, {4, nullptr, 0},
    };
    for (const auto &r : rows) {
        const char *name = cxr_StkModName(rec, r.index);
        if (r.name == nullptr) {
            EXPECT_EQ(name, nullptr) << r.index;
        } else {
            ASSERT_NE(name, nullptr) << r.index;
            EXPECT_STREQ(name, r.name) << r.index;
        }
        EXPECT_EQ(cxr_StkModCrc(rec, r.index), r.crc) << r.index;
    }
    EXPECT_EQ(cxr_StkModName(nullptr, 0), nullptr);
    EXPECT_EQ(cxr_StkModCrc(nullptr, 0), 0u);
}

}  // namespace
