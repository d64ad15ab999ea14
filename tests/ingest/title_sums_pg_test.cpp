// The sums by title of an index on a PostgreSQL server stay exactly what
// the rows they sum give through every kind of write
// (support/title_sums_scenarios.h).
#include <gtest/gtest.h>

#include "support/pg_server.h"
#include "support/title_sums_scenarios.h"

namespace {

TEST(TitleSums, StayExactThroughEveryWritePostgres) {
    cxr::test::PgServer &server = cxr::test::PgServer::shared();
    cxr::test::TempDir dir;
    cxr::test::SumsScenarios(server.uri(server.createDatabase()), dir).run();
}

}  // namespace
