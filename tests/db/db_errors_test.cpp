// The kind of each failure of an SQLite index, from real situations: the
// code of the DbError the backend raises (the callers go by it, never by
// the message), and the decision made before a database is opened, whether
// a --db value names a file that is not there.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/open_database.h"
#include "db/sqlite_database.h"
#include "support/db_errors.h"
#include "support/temp_dir.h"

using namespace cxr::db;

namespace {

// A writer's index at path with a table t of one BIGINT column.
std::unique_ptr<Database> indexWithTable(const std::string &path) {
    auto db = openSqlite(path, OpenMode::Create);
    db->prepareWriter();
    db->exec("CREATE TABLE t (n BIGINT)");
    return db;
}

// The sum of t after values were written to it.
void sumOf(Database &db, std::initializer_list<int64_t> values) {
    auto insert = db.prepare("INSERT INTO t (n) VALUES ($1)");
    for (int64_t v : values) insert->with(v).run();
    auto sum = db.prepare("SELECT SUM(n) FROM t");
    sum->step();
}

TEST(SqliteErrors, EachFailureHasItsCode) {
    const struct Case {
        const char *situation;
        DbErrorCode code;
        std::function<void(cxr::test::TempDir &)> run;
    } cases[] = {
        {"a writer's file in a folder that is not there", DbErrorCode::CannotOpen,
         [](cxr::test::TempDir &dir) { openSqlite(dir.file("missing/index.db"), OpenMode::Create); }},
        {"a writer's file that must exist and does not", DbErrorCode::CannotOpen,
         [](cxr::test::TempDir &dir) { openSqlite(dir.file("index.db"), OpenMode::Existing); }},
        {"a reader's file that is not there", DbErrorCode::CannotOpen,
         [](cxr::test::TempDir &dir) { openSqlite(dir.file("index.db"), OpenMode::ReadOnly); }},
        {"a sum past the largest 64-bit integer", DbErrorCode::OutOfRange,
         [](cxr::test::TempDir &dir) {
             sumOf(*indexWithTable(dir.file("index.db")), {INT64_MAX, 1});
         }},
        {"a sum past the smallest 64-bit integer", DbErrorCode::OutOfRange,
         [](cxr::test::TempDir &dir) {
             sumOf(*indexWithTable(dir.file("index.db")), {INT64_MIN, -1});
         }},
        // A read transaction that goes on to write after another
        // connection took the write lock and committed: its snapshot is
        // old, and waiting cannot help, so SQLite answers at once.
        {"a write lock another connection took since this one began reading", DbErrorCode::Busy,
         [](cxr::test::TempDir &dir) {
             auto a = indexWithTable(dir.file("index.db"));
             auto b = openSqlite(dir.file("index.db"), OpenMode::Existing);
             a->exec("BEGIN");
             a->prepare("SELECT COUNT(*) FROM t")->step();
             Transaction tx(*b);
             b->prepare("INSERT INTO t (n) VALUES ($1)")->with(1).run();
             tx.commit();
             a->prepare("INSERT INTO t (n) VALUES ($1)")->with(2).run();
         }},
        {"a statement that is not SQL", DbErrorCode::Other,
         [](cxr::test::TempDir &dir) { indexWithTable(dir.file("index.db"))->exec("SELEC 1"); }},
        {"a file that is not a database", DbErrorCode::Other,
         [](cxr::test::TempDir &dir) {
             std::ofstream(dir.file("index.db")) << std::string(4096, 'x');
             openSqlite(dir.file("index.db"), OpenMode::Existing)
                 ->prepare("SELECT COUNT(*) FROM sqlite_master")
                 ->step();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.situation);
        cxr::test::TempDir dir;
        const auto raised = cxr::test::dbErrorOf([&] { c.run(dir); });
        if (!raised) {
            ADD_FAILURE() << "no error";
            continue;
        }
        EXPECT_EQ(raised->code, c.code) << raised->message;
        // The message still names the database.
        EXPECT_NE(raised->message.find(dir.path()), std::string::npos) << raised->message;
    }
}

TEST(OpenDatabase, AMissingFileIsToldFromOneThatCannotBeOpenedAndFromAServer) {
    cxr::test::TempDir dir;
    std::ofstream(dir.file("file")) << "x";
    std::filesystem::create_directory(dir.file("folder"));
    std::filesystem::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    const struct {
        std::string where;
        bool missing;
    } cases[] = {
        {dir.file("index.db"), true},
        {dir.file("missing/index.db"), true},
        {dir.file("dangling"), true},  // the file it names is not there either
        {dir.file("file"), false},
        {dir.file("folder"), false},
        {"postgresql://u@127.0.0.1:1/db", false},
        {"POSTGRES://u@127.0.0.1:1/db", false},
        {"host=127.0.0.1 dbname=db", false},
        {"mysql://u@127.0.0.1:1/db", false},
    };
    for (const auto &c : cases) EXPECT_EQ(namesMissingFile(c.where), c.missing) << c.where;
}

}  // namespace
