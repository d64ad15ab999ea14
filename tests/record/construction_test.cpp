#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "record/record_internal.h"
#include "support/fail_alloc.h"
#include "support/record_builder.h"

namespace {

using cxr::test::RecordBuilder;

// Any non-null context: cxr_Create never reads it.
int g_context;
void *const kContext = &g_context;

class Construction : public ::testing::Test {
protected:
    void SetUp() override { cxr::detail::resetCreateGuard(); }
    void TearDown() override { cxr::detail::resetCreateGuard(); }
};

// Compared byte for byte, padding included: construction zeroes the
// whole record.
bool sameBytes(const cxr_t &r, const cxr_t &expected) { return std::memcmp(&r, &expected, sizeof r) == 0; }

bool isZeroed(const cxr_t &r) {
    cxr_t zero;
    std::memset(&zero, 0, sizeof zero);
    return sameBytes(r, zero);
}

std::vector<uint32_t> ids(const cxr_t &r) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < r.ninfo; ++i) v.push_back(r.info[i].id);
    return v;
}

TEST_F(Construction, RefusesMissingArgumentsWithoutTouchingTheRecord) {
    cxr_t r;
    std::memset(&r, 0xA5, sizeof r);
    const int line = 1;
    EXPECT_EQ(cxr_Create(nullptr, kContext, nullptr, nullptr, &line, nullptr, nullptr), RESULT_INVALID);
    EXPECT_EQ(cxr_Create(&r, nullptr, nullptr, "desc", nullptr, "f.c", "t"), RESULT_INVALID);
    for (std::size_t i = 0; i < sizeof r; ++i) ASSERT_EQ(reinterpret_cast<unsigned char *>(&r)[i], 0xA5) << i;
}

TEST_F(Construction, FromContextOnly) {
    RecordBuilder rec;
    std::memset(rec.get(), 0xA5, sizeof *rec.get());  // construction zeroes it first
    ASSERT_EQ(cxr_Create(rec.get(), kContext, nullptr, nullptr, nullptr, "f.c", "t"), RESULT_OK);
    EXPECT_TRUE(isZeroed(*rec.get()));

    // The guard is down again: the next construction is a normal one.
    RecordBuilder next;
    const int line = 3;
    ASSERT_EQ(cxr_Create(next.get(), nullptr, nullptr, nullptr, &line, nullptr, nullptr), RESULT_OK);
    EXPECT_EQ(next.get()->retcode, CXR_CODE_ASSERT);
}

TEST_F(Construction, AssertionRecords) {
    struct Case {
        bool withContext;
        int line;
        const char *file;
        const char *text;
    } cases[] = {
        {false, 42, "a.c", "x > 0"},   {false, 7, nullptr, "only text"},
        {false, 7, "only.c", nullptr}, {true, 9, "both.c", "context and line"},  // the line wins
        {false, -1, "neg.c", "t"},                                               // kept as its 32-bit value
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        RecordBuilder rec;
        ASSERT_EQ(cxr_Create(rec.get(), c.withContext ? kContext : nullptr, nullptr, nullptr, &c.line, c.file, c.text),
                  RESULT_OK);
        EXPECT_EQ(rec.get()->retcode, CXR_CODE_ASSERT);
        EXPECT_EQ(rec.get()->assertln, static_cast<uint32_t>(c.line));
        for (auto [got, want] : {std::pair{rec.get()->assertfile, c.file}, std::pair{rec.get()->asserttxt, c.text}}) {
            if (want == nullptr) {
                EXPECT_EQ(got, nullptr);
            } else {
                ASSERT_NE(got, nullptr);
                EXPECT_STREQ(got, want);
                EXPECT_NE(got, want);  // a private copy
            }
        }
        EXPECT_EQ(rec.get()->systemDesc, nullptr);
    }
}

TEST_F(Construction, DescriptionAndApplicationParameters) {
    const cxr_appParam_t app{0, 2, 3, 4, 5};  // copied whole even with sessionType 0
    char desc[] = "card,drv,1,2";
    RecordBuilder rec;
    ASSERT_EQ(cxr_Create(rec.get(), kContext, &app, desc, nullptr, nullptr, nullptr), RESULT_OK);
    ASSERT_NE(rec.get()->systemDesc, nullptr);
    EXPECT_STREQ(rec.get()->systemDesc, desc);
    EXPECT_NE(rec.get()->systemDesc, desc);
    EXPECT_EQ(std::memcmp(&rec.get()->app, &app, sizeof app), 0);

    RecordBuilder empty;
    ASSERT_EQ(cxr_Create(empty.get(), kContext, nullptr, "", nullptr, nullptr, nullptr), RESULT_OK);
    EXPECT_EQ(empty.get()->systemDesc, nullptr);
}

// Every copy cxr_Create makes can fail. The record keeps what was copied
// before, the guard stays raised, and every later construction yields a
// bare handler-fault record until the guard is reset.
TEST_F(Construction, OutOfMemoryLeavesGuardRaised) {
    const int line = 12;
    const cxr_appParam_t app{1, 2, 3, 4, 5};
    for (unsigned long failAt = 0; failAt < 3; ++failAt) {
        SCOPED_TRACE(failAt);
        cxr::detail::resetCreateGuard();
        RecordBuilder rec;
        {
            cxr::test::FailAllocation fail(failAt);
            ASSERT_EQ(cxr_Create(rec.get(), nullptr, &app, "desc", &line, "f.c", "txt"), RESULT_NO_MEMORY);
        }
        EXPECT_EQ(rec.get()->retcode, CXR_CODE_ASSERT);
        EXPECT_EQ(rec.get()->assertln, 12u);
        EXPECT_EQ(rec.get()->assertfile != nullptr, failAt > 0);
        EXPECT_EQ(rec.get()->asserttxt != nullptr, failAt > 1);
        EXPECT_EQ(rec.get()->systemDesc, nullptr);
        EXPECT_EQ(rec.get()->app.sessionType, 0);  // never reached

        for (int again = 0; again < 2; ++again) {
            RecordBuilder fault;
            ASSERT_EQ(cxr_Create(fault.get(), kContext, &app, "desc", &line, "f.c", "txt"), RESULT_OK);
            EXPECT_EQ(fault.get()->retcode, CXR_CODE_HANDLER_FAULT);
            cxr_buf_t buf;
            ASSERT_EQ(cxr_writeOutputStream(fault.get(), &buf), RESULT_OK);
            EXPECT_EQ(buf.buflen, 4u);  // the short form, code only
            fault.get()->retcode = 0;
            EXPECT_TRUE(isZeroed(*fault.get()));
        }
    }
    // With no allocation failing, the same call completes.
    cxr::detail::resetCreateGuard();
    RecordBuilder rec;
    ASSERT_EQ(cxr_Create(rec.get(), nullptr, &app, "desc", &line, "f.c", "txt"), RESULT_OK);
    EXPECT_STREQ(rec.get()->systemDesc, "desc");
    EXPECT_EQ(rec.get()->app.minor_version, 5);
}

TEST_F(Construction, CommentsAreAppendedInCallOrder) {
    RecordBuilder rec;
    ASSERT_EQ(cxr_addComment(rec.get(), "first"), RESULT_OK);
    ASSERT_EQ(cxr_addComment(rec.get(), ""), RESULT_OK);
    ASSERT_EQ(cxr_addComment(rec.get(), "third"), RESULT_OK);
    ASSERT_EQ(ids(*rec.get()), (std::vector<uint32_t>{4, 4, 4}));
    EXPECT_STREQ(static_cast<char *>(rec.get()->info[0].data), "first");
    EXPECT_STREQ(static_cast<char *>(rec.get()->info[1].data), "");
    EXPECT_STREQ(static_cast<char *>(rec.get()->info[2].data), "third");

    RecordBuilder decoded;  // as a decoder leaves it: items already present
    decoded.registers(cxr_WIN32info_t{});
    decoded.item(9);
    ASSERT_EQ(cxr_addComment(decoded.get(), "later"), RESULT_OK);
    ASSERT_EQ(ids(*decoded.get()), (std::vector<uint32_t>{2, 9, 4}));
    EXPECT_STREQ(static_cast<char *>(decoded.get()->info[2].data), "later");
}

TEST_F(Construction, CommentArgumentsAreChecked) {
    RecordBuilder rec;
    EXPECT_EQ(cxr_addComment(nullptr, "x"), RESULT_INVALID);
    EXPECT_EQ(cxr_addComment(rec.get(), nullptr), RESULT_INVALID);
    EXPECT_EQ(rec.get()->ninfo, 0u);
    EXPECT_EQ(rec.get()->info, nullptr);
}

TEST_F(Construction, CommentOutOfMemoryKeepsTheCount) {
    // On an empty record: the first allocation makes the table.
    for (unsigned long failAt : {0ul, 1ul}) {
        SCOPED_TRACE(failAt);
        RecordBuilder rec;
        {
            cxr::test::FailAllocation fail(failAt);
            EXPECT_EQ(cxr_addComment(rec.get(), "x"), RESULT_NO_MEMORY);
        }
        EXPECT_EQ(rec.get()->ninfo, 0u);
        EXPECT_EQ(rec.get()->info != nullptr, failAt == 1);  // the table was made
    }

    // A failed resize keeps the old table and its items.
    RecordBuilder rec;
    ASSERT_EQ(cxr_addComment(rec.get(), "kept"), RESULT_OK);
    cxr_info_t *const before = rec.get()->info;
    {
        cxr::test::FailAllocation fail(0);
        EXPECT_EQ(cxr_addComment(rec.get(), "lost"), RESULT_NO_MEMORY);
    }
    EXPECT_EQ(rec.get()->info, before);
    EXPECT_EQ(rec.get()->ninfo, 1u);
    EXPECT_STREQ(static_cast<char *>(rec.get()->info[0].data), "kept");

    // The copy of the text fails after the table grew: not counted.
    {
        cxr::test::FailAllocation fail(1);
        EXPECT_EQ(cxr_addComment(rec.get(), "lost"), RESULT_NO_MEMORY);
    }
    EXPECT_EQ(rec.get()->ninfo, 1u);
    ASSERT_EQ(cxr_addComment(rec.get(), "next"), RESULT_OK);
    EXPECT_EQ(rec.get()->ninfo, 2u);
    EXPECT_STREQ(static_cast<char *>(rec.get()->info[1].data), "next");
}

TEST_F(Construction, CommentOnARecordThatLostItsInfoTable) {
    // A decoder that cannot allocate the info table keeps the count with a
    // null table. The comment goes after entries that read as zero.
    RecordBuilder rec;
    rec.get()->ninfo = 2;
    ASSERT_EQ(cxr_addComment(rec.get(), "c"), RESULT_OK);
    ASSERT_EQ(ids(*rec.get()), (std::vector<uint32_t>{0, 0, 4}));
    EXPECT_EQ(rec.get()->info[0].data, nullptr);
    EXPECT_EQ(rec.get()->info[1].data, nullptr);
    EXPECT_STREQ(static_cast<char *>(rec.get()->info[2].data), "c");
}

// Items with ids 4, 2, 4, 3 and an unknown id 9 carrying no payload.
void addMixedItems(RecordBuilder &rec) {
    const unsigned char code[16] = {0x90};
    rec.comment("one");
    rec.registers(cxr_WIN32info_t{});
    rec.comment("two");
    rec.codeBytes(code);
    rec.item(9);
}

TEST_F(Construction, StripInfoIdKeepsTheOthersInOrder) {
    struct Case {
        std::vector<uint32_t> strip;
        std::vector<uint32_t> left;
    } cases[] = {
        {{4}, {2, 3, 9}}, {{2, 3, 4, 9}, {}}, {{9, 2}, {4, 4, 3}}, {{3, 3}, {4, 2, 4, 9}}, {{7}, {4, 2, 4, 3, 9}},
    };
    for (const Case &c : cases) {
        RecordBuilder rec;
        addMixedItems(rec);
        const std::vector<uint32_t> allIds = ids(*rec.get());
        std::vector<void *> keptData;  // payloads of the items that stay
        for (uint32_t i = 0; i < rec.get()->ninfo; ++i)
            if (std::find(c.strip.begin(), c.strip.end(), allIds[i]) == c.strip.end())
                keptData.push_back(rec.get()->info[i].data);
        const cxr_info_t *const before = rec.get()->info;

        ASSERT_EQ(cxr_stripInfoId(rec.get(), static_cast<unsigned>(c.strip.size()), c.strip.data()), RESULT_OK);
        EXPECT_EQ(ids(*rec.get()), c.left);
        if (c.left.empty()) {
            EXPECT_EQ(rec.get()->info, nullptr);
        }
        if (c.left == allIds) {
            EXPECT_EQ(rec.get()->info, before);  // nothing changed
        }
        // Stripped payloads were released (a leak fails the sanitized run);
        // kept items keep theirs.
        std::vector<void *> gotData;
        for (uint32_t i = 0; i < rec.get()->ninfo; ++i) gotData.push_back(rec.get()->info[i].data);
        EXPECT_EQ(gotData, keptData);
    }
}

TEST_F(Construction, StripInfoIdArguments) {
    RecordBuilder rec;
    addMixedItems(rec);
    const uint32_t four = 4;
    EXPECT_EQ(cxr_stripInfoId(nullptr, 1, &four), RESULT_INVALID);
    EXPECT_EQ(cxr_stripInfoId(rec.get(), 0, &four), RESULT_INVALID);
    EXPECT_EQ(cxr_stripInfoId(rec.get(), 1, nullptr), RESULT_INVALID);
    EXPECT_EQ(rec.get()->ninfo, 5u);

    RecordBuilder none;  // a record without items
    EXPECT_EQ(cxr_stripInfoId(none.get(), 1, &four), RESULT_OK);
    EXPECT_EQ(none.get()->info, nullptr);
    EXPECT_EQ(none.get()->ninfo, 0u);
}

TEST_F(Construction, StripInfoIdShrinkFailure) {
    RecordBuilder rec;
    addMixedItems(rec);
    const uint32_t four = 4;
    {
        cxr::test::FailAllocation fail(0);
        EXPECT_EQ(cxr_stripInfoId(rec.get(), 1, &four), RESULT_NO_MEMORY);
    }
    EXPECT_EQ(ids(*rec.get()), (std::vector<uint32_t>{2, 3, 9}));
    // The larger table is still usable.
    ASSERT_EQ(cxr_addComment(rec.get(), "after"), RESULT_OK);
    EXPECT_EQ(ids(*rec.get()), (std::vector<uint32_t>{2, 3, 9, 4}));
}

TEST_F(Construction, StripSysDescAndExceptionAddress) {
    EXPECT_EQ(cxr_stripSysDesc(nullptr), RESULT_INVALID);
    EXPECT_EQ(cxr_stripExceptionAddress(nullptr), RESULT_INVALID);

    RecordBuilder rec;
    EXPECT_EQ(cxr_stripSysDesc(rec.get()), RESULT_OK);  // nothing to strip
    rec.sysDesc("desc").code(CXR_CODE_ACCESS_VIOLATION).flags(1, 0x401000);
    rec.assertion(3, nullptr, nullptr).comment("c");

    char *const desc = rec.get()->systemDesc;
    cxr_info_t *const info = rec.get()->info;
    ASSERT_EQ(cxr_stripExceptionAddress(rec.get()), RESULT_OK);
    EXPECT_EQ(rec.get()->retaddr, 0u);
    EXPECT_EQ(rec.get()->systemDesc, desc);

    ASSERT_EQ(cxr_stripSysDesc(rec.get()), RESULT_OK);
    EXPECT_EQ(rec.get()->systemDesc, nullptr);
    ASSERT_EQ(cxr_stripSysDesc(rec.get()), RESULT_OK);  // twice is fine

    // Nothing else moved.
    EXPECT_EQ(rec.get()->retcode, CXR_CODE_ACCESS_VIOLATION);
    EXPECT_EQ(rec.get()->retflag, 1u);
    EXPECT_EQ(rec.get()->assertln, 3u);
    EXPECT_EQ(rec.get()->info, info);
    EXPECT_EQ(rec.get()->ninfo, 1u);
}

}  // namespace
