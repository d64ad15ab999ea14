#include "site/html_escape.h"

#include <cctype>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *what;
    std::string in;
    std::string out;
};

class Escape : public ::testing::TestWithParam<Case> {};

TEST_P(Escape, Text) { EXPECT_EQ(cxr::site::escapeHtml(GetParam().in), GetParam().out); }

const std::string kFFFD = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, Escape,
    ::testing::Values(Case{"plain", "PhysicsStep | GameLoop", "PhysicsStep | GameLoop"},
                      Case{"script", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
                      Case{"quotes", "a\"b'c", "a&quot;b&#39;c"},
                      Case{"ampersand, also of a reference", "x & y &amp; &#60;", "x &amp; y &amp;amp; &amp;#60;"},
                      Case{"attribute break-out", "\" onerror=\"alert(1)", "&quot; onerror=&quot;alert(1)"},
                      Case{"empty", "", ""},
                      Case{"valid UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xA5",
                           "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xA5"},
                      Case{"lone bytes",
                           "a\xFF"
                           "b\xFE",
                           "a" + kFFFD + "b" + kFFFD},
                      Case{"continuation byte alone", "\x80x", kFFFD + "x"},
                      Case{"sequence cut by the end", "ab\xE2\x82", "ab" + kFFFD + kFFFD},
                      Case{"sequence cut by a tag", "\xE2\x82<", kFFFD + kFFFD + "&lt;"},
                      Case{"overlong slash", "\xC0\xAF", kFFFD + kFFFD},
                      Case{"overlong three bytes", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
                      Case{"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
                      Case{"over U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
                      Case{"overlong four bytes", "\xF0\x80\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
                      Case{"highest code point is a noncharacter", "\xF4\x8F\xBF\xBF", kFFFD},
                      Case{"noncharacter U+FDD0", "\xEF\xB7\x90", kFFFD},
                      Case{"noncharacter U+FFFE", "\xEF\xBF\xBE", kFFFD},
                      // Controls and bidirectional overrides: the visible escapes
                      // of cxr::text::visibleText, then escaped for HTML.
                      Case{"C1 control", "\xC2\x85", "\\u0085"},
                      Case{"C1 CSI",
                           "\xC2\x9B"
                           "2J",
                           "\\u009b2J"},
                      Case{"first character past C1", "\xC2\xA0", "\xC2\xA0"},
                      Case{"tab and line feed kept, carriage return escaped", "a\tb\nc\r\n", "a\tb\nc\\x0d\n"},
                      Case{"NUL escaped", std::string("a\0b", 3), "a\\x00b"},
                      Case{"bell and escape escaped", "\x07\x1B", "\\x07\\x1b"}, Case{"DEL escaped", "\x7F", "\\x7f"},
                      Case{"terminal title", "\x1B]0;pwned\x07<b>", "\\x1b]0;pwned\\x07&lt;b&gt;"},
                      Case{"right-to-left override",
                           "abc\xE2\x80\xAE"
                           "fdp.exe",
                           "abc\\u202efdp.exe"},
                      Case{"isolates", "\xE2\x81\xA6x\xE2\x81\xA9", "\\u2066x\\u2069"},
                      Case{"escape before a bad byte", "\x1B\xFF", "\\x1b" + kFFFD},
                      Case{"backslash kept", "C:\\game\\x1b", "C:\\game\\x1b"}),
    [](const ::testing::TestParamInfo<Case> &info) {
        std::string name;
        for (const char *p = info.param.what; *p; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

// The output never holds a character that could open markup or end an
// attribute, whatever the input bytes.
TEST(EscapeAll, NoByteSequenceLeavesMarkupOrBadUtf8) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        for (int c : {0x00, 0x41, 0x80, 0xA0, 0xBF, 0xC0, 0xFF}) {
            all += static_cast<char>(b);
            all += static_cast<char>(c);
        }
    }
    const std::string out = cxr::site::escapeHtml(all);
    for (char forbidden : {'<', '>', '"', '\'', '\0'}) EXPECT_EQ(out.find(forbidden), std::string::npos) << forbidden;
    // Every '&' starts one of the references the function writes.
    for (size_t i = out.find('&'); i != std::string::npos; i = out.find('&', i + 1)) {
        const std::string rest = out.substr(i, 6);
        EXPECT_TRUE(rest.rfind("&amp;", 0) == 0 || rest.rfind("&lt;", 0) == 0 || rest.rfind("&gt;", 0) == 0 ||
                    rest.rfind("&quot;", 0) == 0 || rest.rfind("&#39;", 0) == 0)
            << rest;
    }
    // Escaping again changes only the ampersands: the text is valid UTF-8
    // without controls already.
    std::string again = cxr::site::escapeHtml(out);
    std::string expected;
    for (char c : out) expected += c == '&' ? std::string("&amp;") : std::string(1, c);
    EXPECT_EQ(again, expected);
}

TEST(EscapeAll, AppendsToWhatIsThere) {
    std::string out = "<p>";
    cxr::site::appendEscaped(out, "a<b");
    EXPECT_EQ(out, "<p>a&lt;b");
}

// Where a long name may wrap: after the separators of its parts, never
// before a part without a letter or digit, never inside a part.
TEST(HtmlEscape, LongNamesWrapBetweenTheirParts) {
    const struct {
        const char *text, *html;
    } cases[] = {
        {"PollInput", "PollInput"},
        {"game.exe!?Render@Frame@@YAXXZ", "game.<wbr>exe!<wbr>?Render@<wbr>Frame@@<wbr>YAXXZ"},
        {"a!?", "a!?"},            // a lone "?" stays
        {"Frame@@?", "Frame@@?"},  // and so at the end
        {"net.dll@0x1f20 | NetPump", "net.<wbr>dll@<wbr>0x1f20 | NetPump"},
        {"std::vector<int>::at", "std::<wbr>vector&lt;int&gt;::<wbr>at"},
        {"a<b>.c", "a&lt;b&gt;.<wbr>c"},                  // escaped as any text
        {"Zeichen\xc3\xa4.t", "Zeichen\xc3\xa4.<wbr>t"},  // bytes of UTF-8 kept whole
    };
    for (const auto &c : cases) EXPECT_EQ(cxr::site::wrappableHtml(c.text), c.html) << c.text;
}

}  // namespace
