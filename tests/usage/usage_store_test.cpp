// The usage store on SQLite: imports counted once, days replaced, nothing
// half written, missing days listed; an index of schema version 4 gets the
// usage table.
#include <gtest/gtest.h>

#include "db/sqlite_database.h"
#include "support/temp_dir.h"
#include "support/usage_scenarios.h"

using namespace cxr::test;

TEST(UsageStore, ImportsReplaceDaysAndListMissingDays) {
    TempDir dir;
    auto db = cxr::db::openSqlite(dir.file("i.db"), cxr::db::OpenMode::Create);
    EXPECT_EQ(runUsageScenario(*db), kUsageScenarioEnd);
}

TEST(UsageStore, AnIndexOfSchemaVersion4GetsTheUsageTable) {
    TempDir dir;
    {
        auto db = cxr::db::openSqlite(dir.file("i.db"), cxr::db::OpenMode::Create);
        cxr::index::openSchema(*db, true);
        db->exec("DROP TABLE usage_days");
        db->exec("UPDATE meta SET value = '4' WHERE name = 'schema_version'");
    }
    auto db = cxr::db::openSqlite(dir.file("i.db"), cxr::db::OpenMode::Existing);
    EXPECT_THROW(cxr::index::openSchema(*db, false), cxr::db::DbError);
    cxr::index::openSchema(*db, true);
    auto st = db->prepare("SELECT value FROM meta WHERE name = 'schema_version'");
    ASSERT_TRUE(st->step());
    EXPECT_EQ(st->text(0), "5");
    st->reset();
    importText(*db, "date,session_type,version,sessions\n2026-12-01,3,2.4,5\n");
    EXPECT_EQ(usageDaysText(*db), "3 2.4 2026-12-01 5\n");
}
