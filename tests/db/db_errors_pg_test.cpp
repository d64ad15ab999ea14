// The kind of each failure of an index on a PostgreSQL server, from real
// situations: the code of the DbError the backend raises from the server's
// SQLSTATE and the connection's state (the callers go by it, never by the
// message).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/postgres_database.h"
#include "support/db_errors.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"

using namespace cxr::db;
using cxr::test::PgServer;

namespace {

// A fresh database on the shared server, with a table t of one BIGINT
// column.
class PgErrors : public ::testing::Test {
public:
    void SetUp() override {
        server_ = &PgServer::shared();
        const std::string db = server_->createDatabase();
        uri_ = server_->uri(db);
        server_->psql(db, "CREATE TABLE t (n BIGINT)");
    }
    std::unique_ptr<Database> open() const { return openPostgres(uri_); }

    PgServer *server_ = nullptr;
    std::string uri_;
};

// Ends db's session from another connection, and waits until its server
// process is gone.
void terminate(Database &db, Database &other) {
    auto pid = db.prepare("SELECT pg_backend_pid()");
    ASSERT_TRUE(pid->step());
    auto end = other.prepare("SELECT pg_terminate_backend($1::integer, 60000)");
    end->with(pid->int64(0));
    ASSERT_TRUE(end->step());
    ASSERT_EQ(end->text(0), "t");
}

TEST_F(PgErrors, EachFailureHasItsCode) {
    using Run = std::function<void(PgErrors &)>;
    const struct Case {
        const char *situation;
        DbErrorCode code;
        Run run;
    } cases[] = {
        {"a statement after the session was ended", DbErrorCode::LostConnection,
         [](PgErrors &f) {
             auto a = f.open(), b = f.open();
             terminate(*a, *b);
             a->prepare("SELECT COUNT(*) FROM t")->step();
         }},
        {"a commit after the session was ended", DbErrorCode::LostConnection,
         [](PgErrors &f) {
             auto a = f.open(), b = f.open();
             Transaction tx(*a);
             a->prepare("INSERT INTO t (n) VALUES ($1)")->with(1).run();  // queued until the commit
             terminate(*a, *b);
             tx.commit();
         }},
        {"a database the server does not have", DbErrorCode::CannotOpen,
         [](PgErrors &f) { openPostgres(f.server_->uri("no_such_database")); }},
        {"a sum the server computes past 64 bits", DbErrorCode::OutOfRange,
         [](PgErrors &f) {
             auto a = f.open();
             a->prepare("SELECT $1::bigint + 1")->with(INT64_MAX).step();
         }},
        // SUM of BIGINT is a NUMERIC: the server gives it, the client
        // cannot read it as a 64-bit integer.
        {"a sum read past 64 bits", DbErrorCode::OutOfRange,
         [](PgErrors &f) {
             auto a = f.open();
             auto insert = a->prepare("INSERT INTO t (n) VALUES ($1)");
             insert->with(INT64_MIN).run();
             insert->with(-1).run();
             auto sum = a->prepare("SELECT SUM(n) FROM t");
             ASSERT_TRUE(sum->step());
             sum->int64(0);
         }},
        {"a lock another connection holds, not waited for", DbErrorCode::Busy,
         [](PgErrors &f) {
             auto a = f.open(), b = f.open();
             Transaction holding(*b);
             b->exec("LOCK TABLE t IN ACCESS EXCLUSIVE MODE");
             Transaction tx(*a);
             a->exec("LOCK TABLE t IN ACCESS EXCLUSIVE MODE NOWAIT");
         }},
        {"a statement that is not SQL", DbErrorCode::Other, [](PgErrors &f) { f.open()->exec("SELEC 1"); }},
        {"a table that is not there", DbErrorCode::Other,
         [](PgErrors &f) { f.open()->prepare("SELECT n FROM no_such_table")->step(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.situation);
        const auto raised = cxr::test::dbErrorOf([&] { c.run(*this); });
        if (!raised) {
            ADD_FAILURE() << "no error";
            continue;
        }
        EXPECT_EQ(raised->code, c.code) << raised->message;
    }
}

// A server that was there and is down now: nothing to connect to.
TEST(PgServerDown, OpeningIsCannotOpen) {
    PgServer server;
    const std::string uri = server.uri(server.createDatabase());
    openPostgres(uri);
    server.stop();
    const auto raised = cxr::test::dbErrorOf([&] { openPostgres(uri); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, DbErrorCode::CannotOpen) << raised->message;
    server.start();
    EXPECT_FALSE(cxr::test::dbErrorOf([&] { openPostgres(uri); }));
}

}  // namespace
