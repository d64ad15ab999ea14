// printf into a std::string: every length, from none to beyond any small
// buffer, comes out whole and without a terminator of its own.
#include "text/format.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Format, PrintsWhatPrintfPrints) {
    const std::string big(5000, 'x');
    struct Case {
        const char *what;
        std::string got;
        std::string want;
    } cases[] = {
        {"nothing", cxr::format("%s", ""), ""},
        {"plain text", cxr::format("plain"), "plain"},
        {"numbers", cxr::format("%d %u %x %05.1f", -7, 7u, 255u, 2.25), "-7 7 ff 002.2"},
        {"strings", cxr::format("<%s|%-3s|%.2s>", "a", "b", "xyz"), "<a|b  |xy>"},
        {"percent", cxr::format("100%%"), "100%"},
        {"longer than a small buffer", cxr::format("[%s]", big.c_str()), "[" + big + "]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
        EXPECT_EQ(c.got.size(), c.want.size()) << c.what;
    }
}

TEST(Format, KeepsEmbeddedNulBytes) {
    const std::string s = cxr::format("a%cb", '\0');
    EXPECT_EQ(s, std::string("a\0b", 3));
}

}  // namespace
