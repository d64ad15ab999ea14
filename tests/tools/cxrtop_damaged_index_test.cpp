// A damaged index (counts and times changed by hand, a schema version that
// is not a whole number) is reported as such, with exit status 1, and none
// of its counts or times is printed.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/sqlite_database.h"
#include "support/index_tree.h"

using namespace cxr::test;

namespace {

// Two builds of one session type, indexed: every title has a bucket in
// 1.9 and one in 1.10.
struct Index {
    TempDir dir;
    std::string crash = dir.file("crash");
    std::string db = crash + "/cxrindex.db";

    Index() {
        EXPECT_TRUE(cxr::examples::appendToTree(crash, cxr::examples::buildFrames(1, 3, 1, 9)));
        EXPECT_TRUE(cxr::examples::appendToTree(crash, cxr::examples::buildFrames(2, 3, 1, 10)));
        EXPECT_EQ(cxrindex(crash, {"--quiet"}).status, 0);
    }

    // Changes the file rows, and makes the sums by title the index keeps
    // of them (when it keeps them) agree, as a damage that leaves the
    // index consistent in itself would.
    void tamperFiles(const std::string &set) const {
        auto handle = cxr::db::openSqlite(db, cxr::db::OpenMode::Existing);
        handle->exec("UPDATE files SET " + set);
        bool sums = true;
        try {
            handle->prepare("SELECT 1 FROM title_sums");
        } catch (const cxr::db::DbError &) {
            sums = false;
        }
        if (sums)
            handle->exec(
                "UPDATE title_sums SET crashes = (SELECT SUM(f.count) FROM files f JOIN buckets b"
                " ON b.session_type = f.session_type AND b.major = f.major AND b.minor = f.minor"
                " AND b.signature = f.signature WHERE b.title = title_sums.title"
                " AND f.session_type = title_sums.session_type AND f.major = title_sums.major"
                " AND f.minor = title_sums.minor AND f.source = title_sums.source)");
    }
};

void expectDamaged(const Outcome &o, const std::string &what) {
    EXPECT_EQ(o.status, 1) << what << "\n" << o.out << o.err;
    EXPECT_NE(o.err.find("damaged index"), std::string::npos) << what << ": " << o.err;
    EXPECT_EQ(o.out, "") << what;
}

TEST(DamagedIndex, CountsAndTimesThatCannotBeRightAreNeverPrinted) {
    // Three quarters of 2^63 in each version's bucket of one title: the
    // title's sum is past 64 bits.
    const std::string wrap =
        "count = 6917529027641081856 WHERE id IN (SELECT f.id FROM files f JOIN buckets b"
        " ON b.session_type = f.session_type AND b.major = f.major AND b.minor = f.minor"
        " AND b.signature = f.signature WHERE b.title = 'game.exe@0x1850')";
    const struct Case {
        const char *what;
        std::string set;
        std::vector<std::vector<std::string>> views;
    } cases[] = {
        {"a title's crashes past 64 bits", wrap, {{}, {"--json", "--limit", "0"}, {"--group", "signature"}}},
        {"a count below 0",
         "count = -1000 WHERE id = (SELECT MIN(id) FROM files)",
         {{}, {"--csv"}, {"--group", "signature", "--json"}}},
        {"times far past the year 9999",
         "first_seen = 6918803958210000, last_seen = 6918803958210000",
         {{"--json", "--limit", "0"}, {"--csv"}, {"--group", "signature", "--json"}}},
        {"times before 1970",
         "first_seen = -86400, last_seen = -86400",
         {{"--json"}, {"--group", "signature", "--csv"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Index index;
        index.tamperFiles(c.set);
        for (const auto &view : c.views) {
            std::string shown;
            for (const std::string &a : view) shown += " " + a;
            expectDamaged(cxrtop(index.crash, view), c.what + shown);
        }
    }
}

TEST(DamagedIndex, ASchemaVersionThatIsNotAWholeNumberChangesNothing) {
    const Index index;
    const std::string &dbPath = index.db;
    std::string version;
    {
        auto db = cxr::db::openSqlite(dbPath, cxr::db::OpenMode::Existing);
        auto st = db->prepare("SELECT value FROM meta WHERE name = 'schema_version'");
        ASSERT_TRUE(st->step());
        version = st->text(0);
    }
    for (const std::string &bad : {version + "abc", " " + version, version + ".0", "+" + version, std::string()}) {
        SCOPED_TRACE("\"" + bad + "\"");
        cxr::db::openSqlite(dbPath, cxr::db::OpenMode::Existing)
            ->prepare("UPDATE meta SET value = $1 WHERE name = 'schema_version'")
            ->with(bad)
            .run();
        const std::string before = slurp(dbPath);
        expectDamaged(cxrtop(index.crash), "cxrtop");
        expectDamaged(cxrindex(index.crash), "cxrindex");
        EXPECT_EQ(slurp(dbPath), before);
    }
}

}  // namespace
