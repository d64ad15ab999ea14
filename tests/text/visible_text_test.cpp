// The one escape of client texts for a terminal: which characters become
// escapes, in which form, and that nothing else changes.
#include "text/visible_text.h"

#include <string>

#include <gtest/gtest.h>

#include "support/hostile_texts.h"

namespace {

using cxr::text::Breaks;
using cxr::text::visibleText;

TEST(VisibleText, HostileTexts) {
    for (const auto &t : cxr::test::hostileTexts()) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(visibleText(t.raw, Breaks::Keep), t.report);
        EXPECT_EQ(visibleText(t.raw, Breaks::Escape), t.line);
    }
}

// The edges of every escaped range, with the characters just outside it.
TEST(VisibleText, EscapesExactlyTheControlsAndTheBidirectionalOverrides) {
    const struct {
        const char *what;
        std::string in, out;
    } cases[] = {
        {"NUL", std::string(1, '\0'), "\\x00"},
        {"unit separator, last C0", "\x1f", "\\x1f"},
        {"space", " ", " "},
        {"tilde", "~", "~"},
        {"DEL", "\x7f", "\\x7f"},
        {"first C1", "\xc2\x80", "\\u0080"},
        {"last C1", "\xc2\x9f", "\\u009f"},
        {"no-break space, past C1", "\xc2\xa0", "\xc2\xa0"},
        {"paragraph separator, before the embeddings", "\xe2\x80\xa9", "\xe2\x80\xa9"},
        {"left-to-right embedding U+202A", "\xe2\x80\xaa", "\\u202a"},
        {"right-to-left embedding U+202B", "\xe2\x80\xab", "\\u202b"},
        {"pop directional formatting U+202C", "\xe2\x80\xac", "\\u202c"},
        {"left-to-right override U+202D", "\xe2\x80\xad", "\\u202d"},
        {"right-to-left override U+202E", "\xe2\x80\xae", "\\u202e"},
        {"narrow no-break space U+202F", "\xe2\x80\xaf", "\xe2\x80\xaf"},
        {"invisible plus U+2064", "\xe2\x81\xa4", "\xe2\x81\xa4"},
        {"left-to-right isolate U+2066", "\xe2\x81\xa6", "\\u2066"},
        {"right-to-left isolate U+2067", "\xe2\x81\xa7", "\\u2067"},
        {"first strong isolate U+2068", "\xe2\x81\xa8", "\\u2068"},
        {"pop directional isolate U+2069", "\xe2\x81\xa9", "\\u2069"},
        {"inhibit symmetric swapping U+206A", "\xe2\x81\xaa", "\xe2\x81\xaa"},
        {"backslash kept", "C:\\game\\x1b.dll", "C:\\game\\x1b.dll"},
        {"four-byte character", "\xf0\x9f\x92\xa5", "\xf0\x9f\x92\xa5"},
        // Bytes that are not UTF-8 are each output's own matter: kept here.
        {"lone bytes kept",
         "a\xff\xfe"
         "b",
         "a\xff\xfe"
         "b"},
        {"a raw C1 byte is not UTF-8, kept",
         "\x9b"
         "2J",
         "\x9b"
         "2J"},
        {"overlong ESC is no ESC, kept", "\xc0\x9b", "\xc0\x9b"},
        {"sequence cut by an ESC", "\xe2\x82\x1b", "\xe2\x82\\x1b"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(visibleText(c.in, Breaks::Keep), c.out);
        EXPECT_EQ(visibleText(c.in, Breaks::Escape), c.out);
    }
}

TEST(VisibleText, LineFeedAndTabKeptOnlyInTextsOfLines) {
    EXPECT_EQ(visibleText("a\nb\tc\r\n", Breaks::Keep), "a\nb\tc\\x0d\n");
    EXPECT_EQ(visibleText("a\nb\tc\r\n", Breaks::Escape), "a\\x0ab\\x09c\\x0d\\x0a");
    std::string out = "x: ";
    cxr::text::appendVisible(out, "\x1b\n", Breaks::Escape);
    EXPECT_EQ(out, "x: \\x1b\\x0a");
}

// Whatever the bytes, nothing a terminal acts on is left, and the result is
// its own escape (no escape text is itself escaped again).
TEST(VisibleText, NoByteSequenceLeavesAControl) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        for (int c : {0x00, 0x1b, 0x41, 0x80, 0x9b, 0xa6, 0xae, 0xbf, 0xc2, 0xe2, 0xff}) {
            all += static_cast<char>(b);
            all += static_cast<char>(c);
        }
    }
    all += "\xe2\x80\xae\xe2\x81\xa9\xc2\x9b";
    for (const Breaks breaks : {Breaks::Keep, Breaks::Escape}) {
        const std::string out = visibleText(all, breaks);
        for (const unsigned char c : out) {
            if (breaks == Breaks::Keep && (c == '\n' || c == '\t')) continue;
            EXPECT_FALSE(c < 0x20 || c == 0x7f) << static_cast<int>(c);
        }
        for (const char *seq :
             {"\xc2\x80", "\xc2\x9b", "\xc2\x9f", "\xe2\x80\xaa", "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x81\xa9"})
            EXPECT_EQ(out.find(seq), std::string::npos);
        EXPECT_EQ(visibleText(out, breaks), out);
    }
}

TEST(VisibleText, ColumnsOfATerminal) {
    const struct {
        std::string text;
        std::size_t columns;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\\x1b[2J", 7},                  // an escape is as wide as its text
        {"caf\xc3\xa9", 4},               // é: one column, two bytes
        {"\xe5\xb4\xa9\xe6\xba\x83", 4},  // two CJK ideographs: two columns each
        {"\xea\xb0\x80", 2},              // Hangul syllable
        {"\xef\xbc\xa1", 2},              // fullwidth A
        {"\xef\xbd\xa1", 1},              // halfwidth ideographic full stop
        {"\xf0\x9f\x92\xa5", 2},          // emoji
        {"\xe2\x82\xac", 1},              // euro sign
        {"a\xff"
         "b",
         3},  // a byte that is not UTF-8: one column
    };
    for (const auto &c : cases) EXPECT_EQ(cxr::text::columns(c.text), c.columns) << c.text;
}

}  // namespace
