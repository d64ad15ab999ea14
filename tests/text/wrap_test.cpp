// The wrap of help texts: words in lines within the width, the indent of
// the lines after the first, and words longer than a line cut.
#include "text/wrap.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

using cxr::text::wrapWords;

TEST(WrapWords, Layouts) {
    const struct Case {
        std::string text;
        std::size_t width, indent, firstUsed;
        std::string expect;
    } cases[] = {
        {"", 10, 0, 0, ""},
        {" \n\t ", 10, 0, 0, ""},
        {"one two three", 80, 0, 0, "one two three\n"},
        // A line as long as the width is kept; one more column goes on.
        {"abcd efgh ijkl", 9, 0, 0, "abcd efgh\nijkl\n"},
        {"abcd efgh ijkl", 8, 0, 0, "abcd\nefgh\nijkl\n"},
        // Spacing inside the text is one space; newlines are spaces too.
        {"a   b\n\nc", 80, 0, 0, "a b c\n"},
        // Lines after the first are indented; the first starts where the
        // caller left it.
        {"alpha beta gamma", 14, 4, 4, "alpha beta\n    gamma\n"},
        // A first line too full for the first word starts the next one.
        {"alpha", 8, 2, 6, "\n  alpha\n"},
        // A word longer than a line fills lines.
        {"abcdefghij", 4, 0, 0, "abcd\nefgh\nij\n"},
        {"x abcdefghij", 6, 2, 0, "x\n  abcd\n  efgh\n  ij\n"},
        // An indent as deep as the width still leaves a column per line.
        {"ab", 2, 4, 4, "a\n    b\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wrapWords(c.text, c.width, c.indent, c.firstUsed), c.expect);
    }
}

TEST(WrapWords, EveryLineFitsAndNoWordIsLost) {
    const std::string text =
        "the index database: an SQLite file (default: CRASH_DIR/cxrindex.db), or a PostgreSQL server as a "
        "postgresql://user@host:5432/database?sslmode=verify-full URI without a password";
    for (std::size_t width : {20u, 40u, 80u}) {
        SCOPED_TRACE(width);
        const std::string out = wrapWords(text, width, 6, 6);
        std::istringstream lines(out);
        std::string line, joined;
        bool first = true;
        while (std::getline(lines, line)) {
            EXPECT_LE(line.size() + (first ? 6 : 0), width) << line;
            if (!first) {
                EXPECT_EQ(line.rfind("      ", 0), 0u) << line;
            }
            joined += line.substr(first ? 0 : 6);
            first = false;
        }
        // The words in order, cut words joined again.
        std::string expect;
        for (char c : text)
            if (c != ' ') expect += c;
        std::string got;
        for (char c : joined)
            if (c != ' ') got += c;
        EXPECT_EQ(got, expect);
    }
}

}  // namespace
