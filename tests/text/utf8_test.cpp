// The one UTF-8 check: which bytes form a valid sequence, and texts made
// valid by replacing every other byte with U+FFFD.
#include "text/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Utf8, DecodesExactlyTheValidSequences) {
    struct Case {
        const char *what;
        std::string in;
        std::size_t len;  // 0: no valid sequence at the start
        char32_t cp;      // when len > 0
    } cases[] = {
        {"ASCII", "A", 1, U'A'},
        {"NUL", std::string(1, '\0'), 1, 0},
        {"DEL", "\x7F", 1, 0x7F},
        {"lowest two-byte", "\xC2\x80", 2, 0x80},
        {"highest two-byte", "\xDF\xBF", 2, 0x7FF},
        {"lowest three-byte", "\xE0\xA0\x80", 3, 0x800},
        {"euro sign", "\xE2\x82\xAC", 3, 0x20AC},
        {"just below the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
        {"just above the surrogates", "\xEE\x80\x80", 3, 0xE000},
        {"highest three-byte", "\xEF\xBF\xBF", 3, 0xFFFF},
        {"lowest four-byte", "\xF0\x90\x80\x80", 4, 0x10000},
        {"four-byte emoji", "\xF0\x9F\x98\x80", 4, 0x1F600},
        {"highest code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"followed by more", "\xC3\xA9xyz", 2, 0xE9},
        {"lone continuation byte", "\x80", 0, 0},
        {"last continuation byte", "\xBF", 0, 0},
        {"overlong two-byte lead C0", "\xC0\xAF", 0, 0},
        {"overlong two-byte lead C1", "\xC1\xBF", 0, 0},
        {"overlong three-byte", "\xE0\x80\xAF", 0, 0},
        {"overlong three-byte, highest", "\xE0\x9F\xBF", 0, 0},
        {"overlong four-byte", "\xF0\x80\x80\xAF", 0, 0},
        {"overlong four-byte, highest", "\xF0\x8F\xBF\xBF", 0, 0},
        {"first surrogate", "\xED\xA0\x80", 0, 0},
        {"last surrogate", "\xED\xBF\xBF", 0, 0},
        {"just beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"lead F5", "\xF5\x80\x80\x80", 0, 0},
        {"lead F8", "\xF8\x88\x80\x80\x80", 0, 0},
        {"lead FF", "\xFF", 0, 0},
        {"two-byte cut by the end", "\xC3", 0, 0},
        {"three-byte cut by the end", "\xE2\x82", 0, 0},
        {"four-byte cut by the end", "\xF0\x9F\x98", 0, 0},
        {"two-byte cut by ASCII", "\xC3x", 0, 0},
        {"three-byte cut in its last byte", "\xE2\x82x", 0, 0},
        {"four-byte cut by a new lead", "\xF0\x9F\xC3\xA9", 0, 0},
    };
    for (const Case &c : cases) {
        char32_t cp = 0xDEAD;
        EXPECT_EQ(cxr::decodeUtf8(c.in, 0, cp), c.len) << c.what;
        if (c.len != 0) {
            EXPECT_EQ(cp, c.cp) << c.what;
        }
    }
    // A sequence is read where it starts, not from the start of the text.
    char32_t cp = 0;
    EXPECT_EQ(cxr::decodeUtf8("ab\xE2\x82\xAC", 2, cp), 3u);
    EXPECT_EQ(cp, 0x20ACu);
    EXPECT_EQ(cxr::decodeUtf8("ab\xE2\x82", 2, cp), 0u);
}

TEST(Utf8, ReplacesEveryByteOutsideValidUtf8) {
    const std::string bad(cxr::kReplacementUtf8);
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // highest code point
        {"\xFF", bad},
        {"a\xC3", "a" + bad},                         // cut sequence
        {"\xE2\x82x", bad + bad + "x"},               // cut in the middle
        {"\xF0\x9F\x98", bad + bad + bad},            // four-byte cut by the end
        {"\xC0\xAF", bad + bad},                      // overlong
        {"\xE0\x80\xAF", bad + bad + bad},            // overlong three-byte
        {"\xF0\x80\x80\xAF", bad + bad + bad + bad},  // overlong four-byte
        {"\xED\xA0\x80", bad + bad + bad},            // surrogate
        {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // beyond U+10FFFF
        {"\x80 lone continuation", bad + " lone continuation"},
        {"\xF0\x9F\xC3\xA9", bad + bad + "\xC3\xA9"},  // a cut sequence, then a whole one
    };
    for (const Case &c : cases) EXPECT_EQ(cxr::validUtf8(c.in), c.out) << c.in;
}

}  // namespace
