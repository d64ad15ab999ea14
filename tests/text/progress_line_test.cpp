// The progress line of a long run: nothing unless enabled, nothing in the
// run's first second, at most one new text every 200 ms, each drawn over
// the one before, and removed before another message.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "text/progress_line.h"

namespace {

using cxr::text::ProgressLine;
using Clock = ProgressLine::Clock;
using std::chrono::milliseconds;

// A clock the test moves, and a file the line is written to.
class ProgressLineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(out_, nullptr); }
    void TearDown() override { std::fclose(out_); }

    ProgressLine line(bool enabled) {
        return ProgressLine(enabled, out_, [this] { return now_; });
    }
    void advance(milliseconds ms) { now_ += ms; }
    // What was written since the last call.
    std::string written() {
        std::fflush(out_);
        const long end = std::ftell(out_);
        std::string text(static_cast<std::size_t>(end - read_), '\0');
        std::fseek(out_, read_, SEEK_SET);
        const std::size_t n = std::fread(text.data(), 1, text.size(), out_);
        text.resize(n);
        read_ = end;
        std::fseek(out_, 0, SEEK_END);
        return text;
    }

    std::FILE *out_ = std::tmpfile();
    long read_ = 0;
    Clock::time_point now_{};
};

TEST_F(ProgressLineTest, ShowsNothingInTheFirstSecondThenAtMostEvery200Ms) {
    ProgressLine p = line(true);
    advance(milliseconds(900));
    EXPECT_FALSE(p.due());
    p.update("run: 10 frames", 1'000'000, 4'000'000);
    EXPECT_EQ(written(), "");
    EXPECT_FALSE(p.everShown());

    advance(milliseconds(100));  // 1 s: 1 MB done of 4 MB
    EXPECT_TRUE(p.due());
    p.update("run: 20 frames", 1'000'000, 4'000'000);
    EXPECT_EQ(written(), "\r\033[Krun: 20 frames, 1.0 MB/s, 3 s left");
    EXPECT_TRUE(p.everShown());

    advance(milliseconds(150));
    EXPECT_FALSE(p.due());
    p.update("run: 30 frames", 1'100'000, 4'000'000);
    EXPECT_EQ(written(), "");

    advance(milliseconds(850));  // 2 s: 3 MB done
    p.update("run: 40 frames", 3'000'000, 4'000'000);
    EXPECT_EQ(written(), "\r\033[Krun: 40 frames, 1.5 MB/s, 1 s left");

    p.clear();
    EXPECT_EQ(written(), "\r\033[K");
    p.clear();  // once only
    EXPECT_EQ(written(), "");
    EXPECT_DOUBLE_EQ(p.seconds(), 2.0);
}

TEST_F(ProgressLineTest, DisabledShowsNothingEver) {
    ProgressLine p = line(false);
    advance(milliseconds(5000));
    EXPECT_FALSE(p.due());
    p.update("run", 1, 2);
    p.clear();
    EXPECT_EQ(written(), "");
    EXPECT_FALSE(p.everShown());
}

TEST_F(ProgressLineTest, RateText) {
    EXPECT_EQ(ProgressLine::rateText(3'000'000, 2.0), "1.5 MB/s");
    EXPECT_EQ(ProgressLine::rateText(5, 0.0), "0.0 MB/s");
}

}  // namespace
