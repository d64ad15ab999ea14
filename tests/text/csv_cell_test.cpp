// A client's text as one CSV cell: defused for spreadsheets, quoted as RFC
// 4180 wants, and otherwise kept.
#include "text/csv_cell.h"

#include <string>

#include <gtest/gtest.h>

#include "support/hostile_texts.h"

namespace {

using cxr::text::csvCell;

// The value a CSV reader gets back from one cell.
std::string readCell(const std::string &cell, bool &ok) {
    ok = true;
    if (cell.empty() || cell.front() != '"') {
        ok = cell.find_first_of(",\"\r\n") == std::string::npos;
        return cell;
    }
    std::string value;
    ok = cell.size() >= 2 && cell.back() == '"';
    for (std::size_t i = 1; ok && i + 1 < cell.size(); ++i) {
        if (cell[i] == '"') {
            if (i + 2 >= cell.size() || cell[i + 1] != '"') ok = false;
            ++i;
        }
        value += cell[i];
    }
    return value;
}

TEST(CsvCell, Cells) {
    const struct {
        const char *what;
        std::string text, cell;
    } cases[] = {
        {"plain", "PhysicsStep | GameLoop", "PhysicsStep | GameLoop"},
        {"empty", "", ""},
        {"comma quoted", "a,b", "\"a,b\""},
        {"quotes doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line break quoted", "a\r\nb", "\"a\r\nb\""},
        {"formula", "=1+2", "'=1+2"},
        {"formula with a comma: apostrophe inside the quotes", "=SUM(1,2)", "\"'=SUM(1,2)\""},
        {"plus", "+1", "'+1"},
        {"minus", "-1", "'-1"},
        {"at sign", "@A1", "'@A1"},
        {"tab", "\tx", "'\tx"},
        {"carriage return, then quoted", "\rx", "\"'\rx\""},
        {"equals sign not first", "a=1", "a=1"},
        {"space first", " =1", " =1"},
        {"line feed first", "\n=1", "\"\n=1\""},
        {"apostrophe already first", "'=1", "'=1"},
        {"bytes kept", "\x1b[2J\xff", "\x1b[2J\xff"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(csvCell(c.text), c.cell);
        bool ok = false;
        readCell(c.cell, ok);
        EXPECT_TRUE(ok) << c.cell;
    }
}

TEST(CsvCell, HostileTexts) {
    for (const auto &t : cxr::test::hostileTexts()) {
        SCOPED_TRACE(t.what);
        bool ok = false;
        EXPECT_EQ(readCell(csvCell(t.raw), ok), t.spreadsheet);
        EXPECT_TRUE(ok) << csvCell(t.raw);
    }
}

}  // namespace
