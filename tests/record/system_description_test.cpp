#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "record/record_internal.h"
#include "support/fail_alloc.h"

namespace {

// Runs the parser and takes ownership of both results.
struct Parsed {
    bool hasDesc = false;
    std::string desc;
    bool hasComment = false;
    std::string comment;
    std::size_t cards = 0;
};

Parsed parse(const char *sysDesc) {
    char *comment = reinterpret_cast<char *>(0x1);  // must be overwritten
    Parsed p;
    p.cards = 99;  // must be overwritten
    char *desc = parseSystemInfo(sysDesc, &comment, &p.cards);
    if (desc != nullptr) {
        p.hasDesc = true;
        p.desc = desc;
        std::free(desc);
    }
    if (comment != nullptr) {
        p.hasComment = true;
        p.comment = comment;
        std::free(comment);
    }
    return p;
}

struct DescCase {
    const char *input;
    const char *desc;
    const char *comment;  // nullptr: no comment expected
};

TEST(ParseSystemInfo, FormatsCardsCommentAndRemainder) {
    const DescCase cases[] = {
        {"A,a.drv,10002,30004|B,b.drv,0,0;OS 5.1", " A: a.drv (1.2.3.4)\n B: b.drv (unknown version)\n OS 5.1\n",
         nullptr},
        {"note@@##C,c.drv,1,0", " C: c.drv (0.1.0.0)\n", "note"},
        {"@@##", " \n", ""},
        {"", " \n", nullptr},
        // Only the first separator counts; the rest belongs to the description.
        {"a@@##b@@##c", " b@@##c\n", "a"},
        // Malformed first entry: the whole text after the comment, on one line.
        {"no commas; at|all", " no commas; at|all\n", nullptr},
        {"one,comma", " one,comma\n", nullptr},
        {"A,a,x,y;tail", " A,a,x,y;tail\n", nullptr},
        {"A,a,1", " A,a,1\n", nullptr},
        {"A,a,1,", " A,a,1,\n", nullptr},
        {"c@@##junk;x|y", " junk;x|y\n", "c"},
        // A malformed entry ends the list; a semicolon after it still counts.
        {"A,a,1,1|junk;tail", " A: a (0.1.0.1)\n tail\n", nullptr},
        {"A,a,1,1|junk", " A: a (0.1.0.1)\n", nullptr},
        {"A,a,1,1|B,b,1,1", " A: a (0.1.0.1)\n B: b (0.1.0.1)\n", nullptr},
        {"A,a,1,1;x|junk", " A: a (0.1.0.1)\n x|junk\n", nullptr},
        // Only semicolons from the last formatted entry on count.
        {"A,a,1,1;x|B,b,1,1", " A: a (0.1.0.1)\n B: b (0.1.0.1)\n", nullptr},
        // The remainder search starts at the last formatted entry, even
        // inside its name.
        {"A;z,a,1,1", " A;z: a (0.1.0.1)\n z,a,1,1\n", nullptr},
        {"A,a,1,1;", " A: a (0.1.0.1)\n \n", nullptr},
        // Versions.
        {"A,a,0,1", " A: a (0.0.0.1)\n", nullptr},
        {"A,a,ffffffff,ffffffff", " A: a (65535.65535.65535.65535)\n", nullptr},
        {"A,a,0,0", " A: a (unknown version)\n", nullptr},
        // The hex conversion: leading white space, 0x prefix, any case, and
        // a number ends at the first character that is not a hex digit.
        {"A,a, 0x10002,0X3000A", " A: a (1.2.3.10)\n", nullptr},
        {"A,a,1,2junk", " A: a (0.1.0.2)\n", nullptr},
        {"A,a,1,2,9", " A: a (0.1.0.2)\n", nullptr},
        {"A,a,1 ,2", " A,a,1 ,2\n", nullptr},
        // More than 32 bits: the low 32 bits are kept.
        {"A,a,123456789,0", " A: a (9029.26505.0.0)\n", nullptr},
        // Empty names are entries like any other.
        {",,1,2", " :  (0.1.0.2)\n", nullptr},
        // The comma search runs past '|': the card named x|y, then y.
        {"x|y,d,1,2", " x|y: d (0.1.0.2)\n y: d (0.1.0.2)\n", nullptr},
        // ... and past ';'.
        {"x;y,d,1,2", " x;y: d (0.1.0.2)\n y,d,1,2\n", nullptr},
    };
    for (const DescCase &c : cases) {
        SCOPED_TRACE(c.input);
        Parsed p = parse(c.input);
        EXPECT_TRUE(p.hasDesc);
        EXPECT_EQ(p.desc, c.desc);
        EXPECT_EQ(p.hasComment, c.comment != nullptr);
        if (c.comment != nullptr) {
            EXPECT_EQ(p.comment, c.comment);
        }
    }
}

// The count of the display-card lines that lead the formatted text, the
// ones that callers take apart from the free text behind them.
TEST(ParseSystemInfo, CountsTheCardEntriesItFormats) {
    const struct {
        const char *input;
        std::size_t cards;
    } cases[] = {
        {"A,a.drv,10002,30004|B,b.drv,0,0;OS 5.1", 2},
        {"note@@##C,c.drv,1,0", 1},
        {"C,c.drv,1,0@@##D,d.drv,1,0", 1},  // counted after the comment only
        {"@@##", 0},
        {"", 0},
        {"no commas; at|all", 0},
        {"A,a,x,y;tail", 0},
        {"A,a,1,1|junk;tail", 1},
        {"A,a,1,1;x|B,b,1,1", 2},
        {"x|y,d,1,2", 2},
        {"A;z,a,1,1", 1},
    };
    for (const auto &c : cases) EXPECT_EQ(parse(c.input).cards, c.cards) << c.input;

    // A description cut at the limit counts the entries it holds, the last
    // one cut short, and none of those it had no room for.
    std::string input;
    for (int i = 0; i < 200; ++i) input += "x|";
    input += "x,d,1,2";
    const Parsed p = parse(input.c_str());
    const std::size_t lines =
        static_cast<std::size_t>(std::count(p.desc.begin(), p.desc.end(), '\n')) + (p.desc.back() == '\n' ? 0 : 1);
    EXPECT_EQ(p.cards, lines);
    EXPECT_LT(p.cards, 201u);

    // Nothing formatted, nothing counted.
    std::size_t cards = 99;
    char *comment = nullptr;
    {
        cxr::test::FailAllocation fail(1);
        EXPECT_EQ(parseSystemInfo("note@@##A,a,1,1", &comment, &cards), nullptr);
    }
    std::free(comment);
    EXPECT_EQ(cards, 0u);
}

TEST(ParseSystemInfo, MissingArguments) {
    char *comment = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(parseSystemInfo(nullptr, &comment), nullptr);
    EXPECT_EQ(comment, nullptr);
    EXPECT_EQ(parseSystemInfo("A,a,1,1", nullptr), nullptr);
}

TEST(ParseSystemInfo, CommentCopyFailsWithNothingLeft) {
    cxr::test::FailAllocation fail(0);
    char *comment = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(parseSystemInfo("note@@##A,a,1,1", &comment), nullptr);
    EXPECT_EQ(comment, nullptr);
}

TEST(ParseSystemInfo, ResultCopyFailsAfterTheComment) {
    cxr::test::FailAllocation fail(1);
    char *comment = nullptr;
    EXPECT_EQ(parseSystemInfo("note@@##A,a,1,1", &comment), nullptr);
    ASSERT_NE(comment, nullptr);
    EXPECT_STREQ(comment, "note");
    std::free(comment);
}

// Each text of the parser holds at most 4095 characters; anything longer
// is cut there, never written past.
constexpr std::size_t kMax = 4095;

TEST(ParseSystemInfo, LongCommentIsCutAtTheLimit) {
    for (std::size_t n : {kMax, kMax + 1, std::size_t{6000}}) {
        SCOPED_TRACE(n);
        std::string comment;
        for (std::size_t i = 0; i < n; ++i) comment += static_cast<char>('a' + i % 26);
        Parsed p = parse((comment + "@@##A,a,1,1").c_str());
        ASSERT_TRUE(p.hasComment);
        EXPECT_EQ(p.comment, comment.substr(0, kMax));
        EXPECT_EQ(p.desc, " A: a (0.1.0.1)\n");
    }
}

TEST(ParseSystemInfo, LongNamesAndLinesAreCutAtTheLimit) {
    const std::string longText(6000, 'n');
    const std::string name4095(kMax, 'n');
    struct Case {
        std::string input;
        std::string desc;
    } cases[] = {
        // Card name: its own limit and then the description's.
        {longText + ",d,1,2;rest", (" " + name4095 + ": d (0.1.0.2)\n").substr(0, kMax)},
        // Driver name.
        {"c," + longText + ",1,2", (" c: " + name4095 + " (0.1.0.2)\n").substr(0, kMax)},
        // Unparsed remainder.
        {longText, (" " + longText).substr(0, kMax)},
        // A line that just fits leaves the remainder line cut to its first
        // characters.
        {"c," + std::string(4070, 'd') + ",1,2;" + longText,
         (" c: " + std::string(4070, 'd') + " (0.1.0.2)\n " + longText).substr(0, kMax)},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.input.c_str());
        EXPECT_EQ(p.desc.size(), kMax);
        EXPECT_EQ(p.desc, c.desc);
    }
}

TEST(ParseSystemInfo, QuadraticGrowthStopsAtTheLimit) {
    // "x|x|...|x,d,1,2": every '|' starts an entry whose name runs to the
    // one comma, so the formatted text grows with the square of the input.
    const int pipes = 200;
    std::string input;
    for (int i = 0; i < pipes; ++i) input += "x|";
    input += "x,d,1,2";

    std::string full;
    for (int i = 0; i <= pipes; ++i) {
        std::string name;
        for (int k = i; k < pipes; ++k) name += "x|";
        full += " " + name + "x: d (0.1.0.2)\n";
    }
    ASSERT_GT(full.size(), 10 * kMax);

    Parsed p = parse(input.c_str());
    EXPECT_EQ(p.desc, full.substr(0, kMax));
}

}  // namespace
