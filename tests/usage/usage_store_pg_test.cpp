// The usage store and cxrusage on a PostgreSQL server give what they give
// on SQLite.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/open_database.h"
#include "support/pg_server.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/usage_scenarios.h"

using namespace cxr::test;

TEST(UsageStorePg, TheScenarioEndsAsOnSqlite) {
    PgServer &server = PgServer::shared();
    auto db = cxr::db::openDatabase(server.uri(server.createDatabase()), cxr::db::OpenMode::Create);
    EXPECT_EQ(runUsageScenario(*db), kUsageScenarioEnd);
}

// cxrusage over a server and over an SQLite file: the same imports give
// the same lines, and a bad file leaves both as they were.
TEST(UsageStorePg, CxrusageListsWhatItListsOnSqlite) {
    PgServer &server = PgServer::shared();
    const std::string uri = server.uri(server.createDatabase());
    TempDir dir;
    const std::string file = dir.file("u.csv"), fix = dir.file("fix.jsonl"), bad = dir.file("bad.csv");
    std::ofstream(file) << "date,session_type,version,sessions,users\n2026-12-01,3,2.4,5,1\n2026-12-03,3,2.4,7,2\n"
                           "2026-12-01,5,2.5,9,\n";
    std::ofstream(fix) << "{\"date\":\"2026-12-03\",\"session_type\":3,\"version\":\"2.4\",\"sessions\":8}\n";
    std::ofstream(bad) << "date,session_type,version,sessions\n2026-12-01,3,2.4,1\n2026-12-02,3,2.4\n";
    const std::vector<std::string> dbs{dir.file("i.db"), uri};
    auto each = [&](std::vector<std::string> args) {
        std::vector<ProgramRun> out;
        for (const std::string &db : dbs) {
            std::vector<std::string> all{CXRUSAGE_BIN, args[0], "--db", db};
            all.insert(all.end(), args.begin() + 1, args.end());
            out.push_back(runProgram(all));
        }
        EXPECT_EQ(out[0].status, out[1].status) << args[0];
        return out;
    };
    for (const std::string &f : {file, file, fix}) {
        const auto runs = each({"import", f});
        ASSERT_EQ(runs[0].status, 0) << runs[0].err;
        EXPECT_EQ(runs[0].out, runs[1].out);
    }
    EXPECT_EQ(each({"import", bad})[1].status, 1);
    for (const std::vector<std::string> &list :
         {std::vector<std::string>{"list"},
          {"list", "--json"},
          {"list", "--days", "--json", "--since", "2026-11-30", "--until", "2026-12-05"}}) {
        const auto runs = each(list);
        ASSERT_EQ(runs[0].status, 0) << runs[0].err;
        EXPECT_EQ(runs[0].out, runs[1].out);
        EXPECT_NE(runs[0].out.find("2026-12-02"), std::string::npos) << runs[0].out;  // the missing day
    }
}
