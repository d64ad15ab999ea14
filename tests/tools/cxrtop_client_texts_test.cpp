// Texts from clients through every output of cxrtop, end to end: split
// into a crash tree, indexed, and shown as the text table (visible escapes
// on one line), CSV (defused for spreadsheets), the site (escapes, then
// HTML) and JSON (exact).
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "site/page_text.h"
#include "support/hostile_texts.h"
#include "support/index_tree.h"
#include "support/record_builder.h"

namespace fs = std::filesystem;
using namespace cxr::test;

namespace {

// The lines of text, without their ends.
std::vector<std::string> linesOf(const std::string &text, const std::string &end) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(end, start)) != std::string::npos; start = at + end.size())
        out.push_back(text.substr(start, at - start));
    return out;
}

// RFC 4180 records; ok is false when the text is not well-formed.
std::vector<std::vector<std::string>> parseCsv(const std::string &text, bool &ok) {
    ok = true;
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    bool quoted = false, wasQuoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        std::string &field = records.back().back();
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            if (!field.empty() || wasQuoted) ok = false;
            quoted = wasQuoted = true;
        } else if (c == ',') {
            records.back().emplace_back();
            wasQuoted = false;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            records.emplace_back(1);
            wasQuoted = false;
            ++i;
        } else if (c == '\r' || c == '\n' || wasQuoted) {
            ok = false;
        } else {
            field += c;
        }
    }
    if (quoted || records.back() != std::vector<std::string>(1)) ok = false;
    records.pop_back();
    return records;
}

// A crash tree with one crash per hostile text, in version 1.2 of session
// type 3: the text is its module's name (so its title is TEXT@0x10), its
// assertion and its comment. One plain crash of version 1.3 makes the
// others gone, with a negative change in share.
class CxrtopClientTexts : public ::testing::Test {
protected:
    TempDir dir;
    std::string crash = dir.file("crash");
    const std::vector<HostileText> &texts = hostileTexts();

    void SetUp() override {
        std::vector<SampleFrame> frames;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const char *raw = texts[i].raw.c_str();
            RecordBuilder b;
            b.code(CXR_CODE_ASSERT).assertion(7, "src/x.cpp", raw).app(3, 1, 0, 1, 2);
            b.module(0x1000 + static_cast<uint32_t>(i), raw).stack(1, 0x10).comment(raw);
            SampleFrame f{};
            ASSERT_EQ(cxr_writeOutputStream(b.get(), &f.buf), RESULT_OK) << texts[i].what;
            f.ninst = 1;
            frames.push_back(f);
        }
        RecordBuilder plain;
        plain.code(CXR_CODE_ASSERT).app(3, 1, 0, 1, 3).module(0x99, "game.exe").stack(1, 0x20);
        SampleFrame f{};
        ASSERT_EQ(cxr_writeOutputStream(plain.get(), &f.buf), RESULT_OK);
        f.ninst = 1;
        frames.push_back(f);
        ASSERT_TRUE(cxr::examples::appendToTree(crash, frames));
        const Outcome index = cxrindex(crash, {"--quiet"});
        ASSERT_EQ(index.status, 0) << index.err;
    }

    Outcome top(std::vector<std::string> args) {
        args.insert(args.begin(), {"--limit", "0"});
        Outcome o = cxrtop(crash, args);
        EXPECT_EQ(o.status, 0) << o.err;
        return o;
    }
};

TEST_F(CxrtopClientTexts, TheTableShowsEscapesOnOneLine) {
    for (const bool byTitle : {true, false}) {
        SCOPED_TRACE(byTitle ? "by title" : "by bucket");
        const Outcome o = top(byTitle ? std::vector<std::string>{} : std::vector<std::string>{"--group", "signature"});
        EXPECT_EQ(terminalControls(o.out), "");
        const std::vector<std::string> rows = linesOf(o.out, "\n");
        ASSERT_EQ(rows.size(), texts.size() + 3);  // totals, column heads, a row each
        for (const HostileText &t : texts) {
            SCOPED_TRACE(t.what);
            // The title, or the top frame: the last column, unpadded.
            const std::string shown = "  " + t.line + "@0x10";
            EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                                    [&](const std::string &row) {
                                        return row.size() >= shown.size() &&
                                               row.compare(row.size() - shown.size(), shown.size(), shown) == 0;
                                    }),
                      1)
                << o.out;
        }
    }
}

TEST_F(CxrtopClientTexts, CsvCellsAreDefusedForSpreadsheets) {
    const Outcome o = top({"--csv"});
    bool ok = false;
    const auto records = parseCsv(o.out, ok);
    ASSERT_TRUE(ok) << o.out;
    ASSERT_EQ(records.size(), texts.size() + 2);
    const std::vector<std::string> &head = records[0];
    const auto column = [&](const char *name) {
        return static_cast<std::size_t>(std::find(head.begin(), head.end(), name) - head.begin());
    };
    const std::size_t title = column("title"), delta = column("delta"), gone = column("gone");
    ASSERT_LT(std::max({title, delta, gone}), head.size());
    for (const HostileText &t : texts) {
        SCOPED_TRACE(t.what);
        const auto row = std::find_if(records.begin() + 1, records.end(), [&](const std::vector<std::string> &r) {
            return r.size() == head.size() && r[title] == t.spreadsheet + "@0x10";
        });
        ASSERT_NE(row, records.end()) << o.out;
        // A number the program wrote stays a number, negative or not.
        EXPECT_EQ((*row)[gone], "true");
        ASSERT_FALSE((*row)[delta].empty());
        EXPECT_EQ((*row)[delta][0], '-') << (*row)[delta];
    }
}

TEST_F(CxrtopClientTexts, JsonKeepsTheTextsExactly) {
    const std::vector<nlohmann::json> rows = jsonLines(top({"--json"}).out);
    ASSERT_EQ(rows.size(), texts.size() + 1);
    for (const HostileText &t : texts) {
        SCOPED_TRACE(t.what);
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const nlohmann::json &r) { return r["title"] == t.raw + "@0x10"; });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ((*row)["comments"], nlohmann::json::array({t.raw}));
        EXPECT_EQ((*row)["stack"][0]["module"], t.raw);
    }
}

TEST_F(CxrtopClientTexts, ThePagesShowEscapes) {
    const std::string site = dir.file("site");
    top({"--html", site});
    std::vector<std::string> pages;  // index.html and a page per row
    for (const auto &e : fs::directory_iterator(site)) {
        if (e.path().extension() != ".html" && e.path().extension() != ".js") continue;
        const std::string page = cxr::test::withoutWordBreaks(slurp(e.path().string()));
        EXPECT_EQ(terminalControls(page), "") << e.path();  // the views' data too
        if (e.path().extension() == ".html") pages.push_back(page);
    }
    ASSERT_EQ(pages.size(), texts.size() + 2);
    const std::string index = cxr::test::withoutWordBreaks(slurp(site + "/index.html"));
    for (const HostileText &t : texts) {
        SCOPED_TRACE(t.what);
        EXPECT_NE(index.find("\">" + t.html + "@0x10</a>"), std::string::npos);
        const auto page = std::find_if(pages.begin(), pages.end(), [&](const std::string &p) {
            return p.find("<h1>" + t.html + "@0x10") != std::string::npos;
        });
        ASSERT_NE(page, pages.end());
        EXPECT_NE(page->find("<li>" + t.html + "</li>"), std::string::npos);          // the comment
        EXPECT_NE(page->find("\nUser Comment:" + t.html + "\n"), std::string::npos);  // the sample's report
        EXPECT_NE(page->find(", text " + t.html + "\n"), std::string::npos);
    }
}

// The modules without a map, whose names are the hostile texts: the table
// shows each escaped on its row, the catalog lines stay one a line, CSV
// defuses the names and JSON keeps them exactly.
TEST_F(CxrtopClientTexts, MissingSymbolsShowModuleNamesSafely) {
    const std::vector<nlohmann::json> rows = jsonLines(top({"--missing-symbols", "--json"}).out);
    ASSERT_EQ(rows.size(), texts.size() + 1);
    const Outcome text = top({"--missing-symbols"});
    EXPECT_EQ(terminalControls(text.out), "");
    const std::vector<std::string> lines = linesOf(text.out, "\n");
    // A line on the catalog, the heads, a row each, a blank line, a line
    // on what to write, a catalog line each.
    ASSERT_EQ(lines.size(), 2 * rows.size() + 4) << text.out;
    const std::vector<std::string> table(lines.begin() + 2, lines.begin() + 2 + static_cast<long>(rows.size()));
    std::vector<std::string> checksums;
    for (std::size_t i = lines.size() - rows.size(); i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find(' '), 8u) << lines[i];
        checksums.push_back(lines[i].substr(0, 8));
    }
    bool ok = false;
    const auto csv = parseCsv(top({"--missing-symbols", "--csv"}).out, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(csv.size(), rows.size() + 1);
    for (const HostileText &t : texts) {
        SCOPED_TRACE(t.what);
        const auto row =
            std::find_if(rows.begin(), rows.end(), [&](const nlohmann::json &r) { return r["module"] == t.raw; });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ((*row)["titles"], 1);  // its crash's title, TEXT@0x10
        const std::string checksum = (*row)["checksum"];
        EXPECT_EQ(std::count(checksums.begin(), checksums.end(), checksum), 1);
        EXPECT_EQ(std::count_if(table.begin(), table.end(),
                                [&](const std::string &r) {
                                    return r.find(checksum) != std::string::npos && r.size() >= t.line.size() &&
                                           r.compare(r.size() - t.line.size(), t.line.size(), t.line) == 0;
                                }),
                  1)
            << text.out;
        EXPECT_EQ(std::count_if(csv.begin(), csv.end(),
                                [&](const std::vector<std::string> &r) {
                                    return r.size() == 6 && r[0] == t.spreadsheet && r[1] == checksum;
                                }),
                  1);
    }
}

}  // namespace
