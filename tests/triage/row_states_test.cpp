// The row states of many records read together equal those computed one
// row at a time (row_states_check.h), on SQLite.
#include <gtest/gtest.h>

#include "db/sqlite_database.h"
#include "ingest/schema.h"
#include "support/temp_dir.h"
#include "triage/row_states_check.h"

namespace {

using cxr::triage::State;

TEST(RowStates, ReadTogetherTheyEqualTheRowsOneByOne) {
    cxr::test::TempDir dir;
    auto db = cxr::db::openSqlite(dir.file("index.db"), cxr::db::OpenMode::Create);
    cxr::index::openSchema(*db, true);
    cxr::test::craftTriageIndex(*db, 48);
    EXPECT_EQ(cxr::test::expectStatesAsOneByOne(*db, 48),
              (std::set<State>{State::Open, State::Resolved, State::Ignored, State::Regressed}));
}

}  // namespace
