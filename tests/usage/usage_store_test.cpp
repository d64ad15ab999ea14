// The usage store on SQLite: imports counted once, days replaced, nothing
// half written, missing days listed; an index of schema version 4 gets the
// usage table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/sqlite_database.h"
#include "ingest/index_checks.h"
#include "support/temp_dir.h"
#include "support/usage_scenarios.h"

using namespace cxr::test;

TEST(UsageStore, ImportsReplaceDaysAndListMissingDays) {
    TempDir dir;
    auto db = cxr::db::openSqlite(dir.file("i.db"), cxr::db::OpenMode::Create);
    EXPECT_EQ(runUsageScenario(*db), kUsageScenarioEnd);
}

TEST(UsageStore, AnIndexOfSchemaVersion5GetsTheUsageTable) {
    TempDir dir;
    {
        auto db = cxr::db::openSqlite(dir.file("i.db"), cxr::db::OpenMode::Create);
        cxr::index::openSchema(*db, true);
        db->exec("DROP TABLE usage_days");
        db->exec("UPDATE meta SET value = '5' WHERE name = 'schema_version'");
    }
    auto db = cxr::db::openSqlite(dir.file("i.db"), cxr::db::OpenMode::Existing);
    EXPECT_THROW(cxr::index::openSchema(*db, false), cxr::db::DbError);
    cxr::index::openSchema(*db, true);
    auto st = db->prepare("SELECT value FROM meta WHERE name = 'schema_version'");
    ASSERT_TRUE(st->step());
    EXPECT_EQ(st->text(0), std::to_string(cxr::index::kSchemaVersion));
    st->reset();
    importText(*db, "date,session_type,version,sessions\n2026-12-01,3,2.4,5\n");
    EXPECT_EQ(usageDaysText(*db), "3 2.4 2026-12-01 5\n");
}

// A row no import writes (changed by hand, a fault of the disk) is a
// damaged index, never a count or a day printed.
TEST(UsageStore, ARowOutOfRangeIsADamagedIndex) {
    const std::vector<std::string> damage{"UPDATE usage_days SET sessions = -1", "UPDATE usage_days SET users = -5",
                                          "UPDATE usage_days SET day = 9223372036854775807 WHERE day = 20788",
                                          "UPDATE usage_days SET day = -1 WHERE day = 20788",
                                          "UPDATE usage_days SET session_type = 65536 WHERE day = 20788",
                                          "UPDATE usage_days SET minor = -1 WHERE day = 20788",
                                          // Two rows whose sum is past 64 bits.
                                          "UPDATE usage_days SET sessions = 9223372036854775807"};
    for (const std::string &sql : damage) {
        TempDir dir;
        auto db = cxr::db::openSqlite(dir.file("i.db"), cxr::db::OpenMode::Create);
        cxr::index::openSchema(*db, true);
        importText(*db, "date,session_type,version,sessions,users\n2026-12-01,3,2.4,5,1\n2026-12-02,3,2.4,5,1\n");
        db->exec(sql);
        EXPECT_THROW(usageSummaryText(*db), cxr::index::DamagedIndexError) << sql;
    }
}
