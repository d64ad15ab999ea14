// The row states of many records read together equal those computed one
// row at a time (row_states_check.h), on PostgreSQL.
#include <gtest/gtest.h>

#include "db/postgres_database.h"
#include "ingest/schema.h"
#include "support/pg_server.h"
#include "triage/row_states_check.h"

namespace {

using cxr::triage::State;

TEST(RowStatesPg, ReadTogetherTheyEqualTheRowsOneByOne) {
    cxr::test::PgServer &server = cxr::test::PgServer::shared();
    auto db = cxr::db::openPostgres(server.uri(server.createDatabase()));
    cxr::index::openSchema(*db, true);
    cxr::test::craftTriageIndex(*db, 48);
    EXPECT_EQ(cxr::test::expectStatesAsOneByOne(*db, 48),
              (std::set<State>{State::Open, State::Resolved, State::Ignored, State::Regressed}));
}

}  // namespace
