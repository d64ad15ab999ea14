// The names of the ids through cxrtop's outputs, end to end: read from
// --names, else the crash directory's cxr-names, else the default.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/index_tree.h"
#include "support/record_builder.h"
#include "tree/crash_tree.h"

namespace fs = std::filesystem;
using namespace cxr::test;
using nlohmann::json;

namespace {

// Two crashes of session type 3 (platforms 1 and 2, language 9) and one of
// session type 5 (platform 1, language 7), each its own title.
class CxrtopNames : public ::testing::Test {
protected:
    TempDir dir;
    std::string crash = dir.file("crash");
    std::string own = cxr::tree::namesPath(crash);
    std::string given = dir.file("given.names");

    void SetUp() override {
        const struct {
            uint16_t session, platform, language;
            uint32_t offset;
        } crashes[] = {{3, 1, 9, 0x10}, {3, 2, 9, 0x10}, {5, 1, 7, 0x20}};
        std::vector<SampleFrame> frames;
        for (const auto &c : crashes) {
            RecordBuilder b;
            b.code(CXR_CODE_ASSERT).app(c.session, c.platform, c.language, 1, 2);
            b.module(0x77, "game.exe").stack(1, c.offset);
            SampleFrame f{};
            ASSERT_EQ(cxr_writeOutputStream(b.get(), &f.buf), RESULT_OK);
            f.ninst = 1;
            frames.push_back(f);
        }
        ASSERT_TRUE(cxr::examples::appendToTree(crash, frames));
        const Outcome index = cxrindex(crash, {"--quiet"});
        ASSERT_EQ(index.status, 0) << index.err;
    }

    // The JSON row of the session type.
    json row(const std::vector<std::string> &args, uint16_t session) {
        const Outcome o = cxrtop(crash, args);
        EXPECT_EQ(o.status, 0) << o.err;
        for (const json &r : jsonLines(o.out))
            if (r["session_type"] == session) return r;
        ADD_FAILURE() << "no row of session type " << session << ":\n" << o.out;
        return json();
    }
};

TEST_F(CxrtopNames, JsonNamesTheIdsBesideThem) {
    std::ofstream(own) << "# names\nplatform 1 Windows\nlanguage 9 English\nsession 3 Multiplayer\n";
    for (const std::vector<std::string> &group :
         {std::vector<std::string>{"--json"}, std::vector<std::string>{"--json", "--group", "signature"}}) {
        SCOPED_TRACE(group.size() == 1 ? "by title" : "by bucket");
        const json three = row(group, 3);
        EXPECT_EQ(three["session_name"], "Multiplayer");
        EXPECT_EQ(three["platforms"], (json{{"1", 1}, {"2", 1}}));
        EXPECT_EQ(three["platform_names"], (json{{"1", "Windows"}}));  // platform 2 has no name
        EXPECT_EQ(three["language_names"], (json{{"9", "English"}}));
        const json five = row(group, 5);
        EXPECT_EQ(five["session_name"], nullptr);
        EXPECT_EQ(five["platform_names"], (json{{"1", "Windows"}}));
        EXPECT_EQ(five["language_names"], json::object());  // language 7 has no name
    }
}

TEST_F(CxrtopNames, GivenFileOverTheCrashDirectorysOverTheDefault) {
    EXPECT_EQ(row({"--json"}, 3)["session_name"], nullptr);  // the default names none
    std::ofstream(own) << "session 3 Own\n";
    EXPECT_EQ(row({"--json"}, 3)["session_name"], "Own");
    std::ofstream(given) << "session 3 Given\n";
    EXPECT_EQ(row({"--json", "--names", given}, 3)["session_name"], "Given");
}

TEST_F(CxrtopNames, TextTableAndCsvShowTheSessionName) {
    // A name with a terminal control shows as its escape in the table and
    // exactly in the CSV cell.
    std::ofstream(own) << "session 3 Multi\x1b[31mplayer\nsession 5 =Solo\n";
    const Outcome text = cxrtop(crash, {});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  3 Multi\\x1b[31mplayer  1.2"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  5 =Solo    "), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    const Outcome csv = cxrtop(crash, {"--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // The session name, then the triage columns of an open row.
    EXPECT_NE(csv.out.find(",'=Solo,open,,,,\r\n"), std::string::npos) << csv.out;  // defused for spreadsheets
    EXPECT_NE(csv.out.find(",Multi\x1b[31mplayer,open,,,,\r\n"), std::string::npos) << csv.out;
}

TEST_F(CxrtopNames, TheCrashPageShowsTheNames) {
    std::ofstream(own) << "session 3 Multiplayer\nplatform 2 <Linux>\nlanguage 9 English\n";
    const std::string site = dir.file("site");
    const Outcome o = cxrtop(crash, {"--html", site});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string pages;
    for (const auto &e : fs::directory_iterator(site))
        if (e.path().filename() != "index.html" && e.path().extension() == ".html") pages += slurp(e.path().string());
    EXPECT_NE(pages.find("3 Multiplayer"), std::string::npos);
    EXPECT_NE(pages.find("2 &lt;Linux&gt;"), std::string::npos);
    EXPECT_NE(pages.find("9 English"), std::string::npos);
    // The index and the filters' views name the session type too: in the
    // table and the filter's choices.
    const std::string index = slurp(site + "/index.html");
    EXPECT_NE(index.find(">3 Multiplayer</option>"), std::string::npos);
    EXPECT_NE(index.find("<td class=\"col-sess\">3 Multiplayer</td>"), std::string::npos);
    for (const std::string view : {"view-split-s3-vall.js", "view-merged-sall-vall.js"})
        EXPECT_NE(slurp(site + "/" + view).find("<td class=\"col-sess\">3 Multiplayer</td>"), std::string::npos)
            << view;
}

TEST_F(CxrtopNames, ABadNamesFileIsAnErrorWithItsLine) {
    std::ofstream(own) << "platform 1 Windows\nplatform 1 Linux\n";
    const Outcome o = cxrtop(crash, {});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "cxrtop: " + own + ":2: platform 1 named twice\n");
    // A missing file given is an error too, not the next choice.
    const Outcome missing = cxrtop(crash, {"--names", given});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "cxrtop: " + given + ": cannot open: No such file or directory\n");
}

}  // namespace
