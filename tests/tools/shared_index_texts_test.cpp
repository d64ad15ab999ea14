// Texts any host sharing an index can put into it (source names, the path
// and host of a source's last run, triage notes and bugs), through every
// terminal output that shows them: escaped as crash texts are, on one
// line; JSON keeps them exactly.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/sqlite_database.h"
#include "support/hostile_texts.h"
#include "support/index_tree.h"

using namespace cxr::test;

namespace {

// Title of the sample crashes at game.exe@0x2480, without a catalog.
const std::string kAssert = "game.exe@0x2480";

TEST(SharedIndexTexts, EveryTerminalOutputEscapesWhatAnotherHostWrote) {
    for (const HostileText &t : hostileTexts()) {
        SCOPED_TRACE(t.what);
        TempDir dir;
        const std::string crash = dir.file("crash"), other = dir.file("other"), db = dir.file("shared.db");
        ASSERT_TRUE(cxr::examples::appendToTree(crash, cxr::examples::buildFrames(1, 3, 1, 9)));
        ASSERT_TRUE(cxr::examples::appendToTree(other, cxr::examples::buildFrames(1, 3, 2, 0)));
        const Outcome indexed = cxrindex(crash, {"--quiet", "--db", db, "--source=" + t.raw});
        ASSERT_EQ(indexed.status, 0) << indexed.err;
        {
            // The path and host another host's run recorded.
            auto handle = cxr::db::openSqlite(db, cxr::db::OpenMode::Existing);
            handle->prepare("UPDATE sources SET path = $1, host = $2")->with(t.raw, t.raw).run();
        }
        struct Output {
            const char *what;
            Outcome run;
            std::string want;  // must be in its standard output or error
        };
        const std::vector<Output> outputs = {
            {"cxrindex --sources", runProgram({CXRINDEX_BIN, "--sources", "--db", db}), "\n" + t.line + " "},
            {"cxrindex --drop-source, the unknown name and the list",
             runProgram({CXRINDEX_BIN, "--db", db, "--drop-source=x" + t.raw}),
             "no source named x" + t.line + "; the sources are:\n  " + t.line + "\n"},
            {"cxrindex --rename-source onto a name there is",
             runProgram({CXRINDEX_BIN, "--db", db, "--rename-source", "x", t.raw}),
             "a source named " + t.line + " exists already"},
            {"cxrindex of another tree under the name", cxrindex(other, {"--db", db, "--source=" + t.raw}),
             "source " + t.line + " holds the tree "},
            {"the host and path of that name's tree", cxrindex(other, {"--db", db, "--source=" + t.raw}),
             "(last indexed from " + t.line + ":" + t.line + ")"},
            {"cxrtop's trees the index holds", runProgram({CXRTOP_BIN, "--db", db, "--source=x" + t.raw}),
             "no crash in the index matches crash tree x" + t.line + "\ncxrtop: the index holds crash trees " + t.line +
                 ";"},
        };
        for (const Output &o : outputs) {
            SCOPED_TRACE(o.what);
            const std::string both = o.run.out + o.run.err;
            EXPECT_NE(both.find(o.want), std::string::npos) << both;
            EXPECT_EQ(terminalControls(both), "") << both;
        }
        const Outcome json = runProgram({CXRINDEX_BIN, "--sources", "--json", "--db", db});
        ASSERT_EQ(json.status, 0) << json.err;
        const auto list = jsonLines(json.out);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]["name"], t.raw);
        EXPECT_EQ(list[0]["path"], t.raw);
        EXPECT_EQ(list[0]["host"], t.raw);

        // Triage notes and bugs, from any host's cxrtriage.
        const Outcome noted =
            runProgram({CXRTRIAGE_BIN, "--db", db, "--across-sessions", kAssert, "note", "--note=" + t.raw});
        ASSERT_EQ(noted.status, 0) << noted.err;
        const Outcome linked =
            runProgram({CXRTRIAGE_BIN, "--db", db, "--across-sessions", kAssert, "link", "--bug=" + t.raw});
        ASSERT_EQ(linked.status, 0) << linked.err;
        const Outcome listed = runProgram({CXRTRIAGE_BIN, "--db", db, "--list"});
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find("  note: " + t.line + "\n"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("  bug: " + t.line + "\n"), std::string::npos) << listed.out;
        EXPECT_EQ(terminalControls(listed.out + listed.err), "") << listed.out;
        const Outcome listedJson = runProgram({CXRTRIAGE_BIN, "--db", db, "--list", "--json"});
        ASSERT_EQ(listedJson.status, 0) << listedJson.err;
        const auto records = jsonLines(listedJson.out);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["note"], t.raw);
        EXPECT_EQ(records[0]["bug"], t.raw);
    }
}

}  // namespace
