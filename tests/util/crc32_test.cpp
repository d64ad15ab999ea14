#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cxr/cxr.h"

namespace {

struct CrcCase {
    const char *data;
    uint32_t crc;
};

TEST(Crc32, PublishedCheckValues) {
    const CrcCase cases[] = {
        {"123456789", 0xFC891918u},
        {"abc", 0x648CBB73u},
        {"", 0x00000000u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dp_crc32(c.data, static_cast<int>(std::strlen(c.data))), c.crc) << c.data;
    }
}

TEST(Crc32, IncrementalPiecesEqualWhole) {
    const std::string all = "The quick brown fox jumps over the lazy dog";
    for (std::size_t cut = 0; cut <= all.size(); ++cut) {
        uint32_t reg = dp_crc32_inc(all.data(), static_cast<int>(cut), 0xFFFFFFFFu);
        reg = dp_crc32_inc(all.data() + cut, static_cast<int>(all.size() - cut), reg);
        EXPECT_EQ(~reg, dp_crc32(all.data(), static_cast<int>(all.size()))) << cut;
    }
}

TEST(Crc32, NonPositiveLengthLeavesRegister) {
    EXPECT_EQ(dp_crc32_inc("abc", 0, 0x12345678u), 0x12345678u);
    EXPECT_EQ(dp_crc32_inc("abc", -5, 0x12345678u), 0x12345678u);
}

class FileCrc : public ::testing::Test {
protected:
    void SetUp() override {
        fp_ = std::tmpfile();
        ASSERT_NE(fp_, nullptr);
    }
    void TearDown() override { std::fclose(fp_); }
    FILE *fp_ = nullptr;
};

TEST_F(FileCrc, EmptyStreamIsZero) { EXPECT_EQ(dp_fil_crc32(fp_), 0u); }

TEST_F(FileCrc, SumsOnlyTheRestOfTheStream) {
    // Larger than one 8192-byte block, so the block loop carries the register.
    std::vector<unsigned char> data(20000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), fp_), data.size());

    std::rewind(fp_);
    EXPECT_EQ(dp_fil_crc32(fp_), dp_crc32(data.data(), static_cast<int>(data.size())));

    ASSERT_EQ(std::fseek(fp_, 1000, SEEK_SET), 0);
    EXPECT_EQ(dp_fil_crc32(fp_), dp_crc32(data.data() + 1000, static_cast<int>(data.size() - 1000)));
}

}  // namespace
