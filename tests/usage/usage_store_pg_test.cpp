// The usage store on a PostgreSQL server gives what it gives on SQLite.
#include <gtest/gtest.h>

#include "db/open_database.h"
#include "support/pg_server.h"
#include "support/usage_scenarios.h"

using namespace cxr::test;

TEST(UsageStorePg, TheScenarioEndsAsOnSqlite) {
    PgServer &server = PgServer::shared();
    auto db = cxr::db::openDatabase(server.uri(server.createDatabase()), cxr::db::OpenMode::Create);
    EXPECT_EQ(runUsageScenario(*db), kUsageScenarioEnd);
}
