// The libpq layer against a real server: parameters, prepared statements,
// batches in one round trip, errors and their rollback, lost connections,
// the per-name session lock, and where passwords may come from.
#include <sys/stat.h>

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/pg_connection.h"
#include "support/pg_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace cxr::db;
using cxr::test::PgServer;
using cxr::test::ScopedEnv;
using Ms = std::chrono::milliseconds;

namespace {

// A fresh database on the shared server for each test.
class PgConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = &PgServer::shared();
        db_ = server_->createDatabase();
    }
    std::string uri() const { return server_->uri(db_); }
    std::string sql(const std::string &text) const { return server_->psql(db_, text); }

    PgServer *server_ = nullptr;
    std::string db_;
};

// Counts the Sync messages a connection sends (one per round trip of a
// batch) through libpq's protocol trace.
class SyncCounter {
public:
    explicit SyncCounter(PgConnection &c) : conn_(c), file_(std::tmpfile()) { PQtrace(conn_.get(), file_); }
    ~SyncCounter() {
        PQuntrace(conn_.get());
        std::fclose(file_);
    }
    int syncs() {
        std::fflush(file_);
        std::rewind(file_);
        int n = 0;
        char line[4096];
        while (std::fgets(line, sizeof line, file_))
            if (std::string(line).find("\tF\t4\tSync") != std::string::npos) ++n;
        return n;
    }

private:
    PgConnection &conn_;
    FILE *file_;
};

}  // namespace

TEST_F(PgConnectionTest, ParametersRoundTrip) {
    PgConnection c(uri());
    const std::string text = "quotes ' \" \\ and \xC3\xA9t\xC3\xA9, tab\t, newline\n";
    PgResult r = c.exec("SELECT $1::text, $2::bigint, $3::bigint, $4::text IS NULL",
                        {text, "9223372036854775807", "-9223372036854775808", std::nullopt});
    ASSERT_EQ(r.rows(), 1);
    EXPECT_EQ(r.text(0, 0), text);
    EXPECT_EQ(r.int64(0, 1), INT64_MAX);
    EXPECT_EQ(r.int64(0, 2), INT64_MIN);
    EXPECT_EQ(r.text(0, 3), "t");
    EXPECT_THROW(r.int64(0, 0), PgError);

    PgResult n = c.exec("SELECT NULL::text");
    EXPECT_TRUE(n.isNull(0, 0));
}

TEST_F(PgConnectionTest, StatementsArePreparedOnce) {
    PgConnection c(uri());
    c.exec("CREATE TABLE t (k BIGINT PRIMARY KEY, v TEXT)");
    const char *insert = "INSERT INTO t (k, v) VALUES ($1, $2)";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.exec(insert, {std::to_string(i), "x"}).affected(), 1);
    PgResult p = c.exec("SELECT count(*) FROM pg_prepared_statements WHERE statement = $1", {std::string(insert)});
    EXPECT_EQ(p.int64(0, 0), 1);
    EXPECT_EQ(c.exec("SELECT count(*) FROM t").int64(0, 0), 5);
}

TEST_F(PgConnectionTest, BatchIsOneRoundTripPerThousandStatements) {
    PgConnection c(uri());
    c.exec("CREATE TABLE t (k BIGINT PRIMARY KEY, v BIGINT NOT NULL)");
    const char *upsert = "INSERT INTO t (k, v) VALUES ($1, $2) ON CONFLICT (k) DO UPDATE SET v = t.v + excluded.v";

    const struct {
        int statements;
        int syncs;
    } cases[] = {{1, 1}, {40, 1}, {1000, 1}, {2500, 3}};
    for (const auto &cs : cases) {
        c.exec("TRUNCATE t");
        PgBatch batch(c);
        batch.add("BEGIN");
        for (int i = 0; i < cs.statements - 2; ++i) batch.add(upsert, {std::to_string(i % 7), std::to_string(i)});
        if (cs.statements > 1) batch.add("COMMIT");
        SyncCounter counter(c);
        const std::vector<PgResult> results = batch.run();
        EXPECT_EQ(counter.syncs(), cs.syncs) << cs.statements << " statements";
        EXPECT_EQ(results.size(), static_cast<size_t>(cs.statements));
        EXPECT_TRUE(batch.empty());
        if (cs.statements == 1) c.exec("COMMIT");
        // Every statement ran, in order: the sums are exact.
        int64_t expected = 0;
        for (int i = 0; i < cs.statements - 2; ++i) expected += i;
        EXPECT_EQ(c.exec("SELECT coalesce(sum(v), 0) FROM t").int64(0, 0), expected);
    }
}

TEST_F(PgConnectionTest, BatchResultsComeBackInOrder) {
    PgConnection c(uri());
    PgBatch batch(c);
    for (int i = 0; i < 1500; ++i) batch.add("SELECT $1::bigint * 2", {std::to_string(i)});
    const auto results = batch.run();
    ASSERT_EQ(results.size(), 1500u);
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(results[i].int64(0, 0), 2 * i);
}

TEST_F(PgConnectionTest, FailedStatementAbortsTheBatchAndLeavesTheConnectionUsable) {
    PgConnection c(uri());
    c.exec("CREATE TABLE t (k BIGINT PRIMARY KEY)");
    PgBatch batch(c);
    batch.add("BEGIN");
    batch.add("INSERT INTO t VALUES ($1)", {"1"});
    batch.add("INSERT INTO t VALUES ($1)", {"1"});  // duplicate key
    batch.add("INSERT INTO t VALUES ($1)", {"2"});
    batch.add("COMMIT");
    try {
        batch.run();
        FAIL() << "the duplicate key went through";
    } catch (const PgError &e) {
        EXPECT_EQ(e.sqlstate(), "23505");
        EXPECT_FALSE(e.connectionLost());
        EXPECT_FALSE(e.retryable());
        EXPECT_NE(std::string(e.what()).find("INSERT INTO t"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(batch.empty());
    c.exec("ROLLBACK");
    EXPECT_EQ(c.exec("SELECT count(*) FROM t").int64(0, 0), 0);
    // Out of pipeline mode: plain statements work again, and so does a batch.
    c.exec("INSERT INTO t VALUES ($1)", {"3"});
    batch.add("INSERT INTO t VALUES ($1)", {"4"});
    batch.run();
    EXPECT_EQ(c.exec("SELECT count(*) FROM t").int64(0, 0), 2);
}

TEST_F(PgConnectionTest, StatementThatFailsToPrepareFailsTheSameWayAgain) {
    PgConnection c(uri());
    for (int attempt = 0; attempt < 2; ++attempt) {
        PgBatch batch(c);
        batch.add("SELEC $1::bigint", {"1"});
        try {
            batch.run();
            FAIL() << "a syntax error went through";
        } catch (const PgError &e) {
            EXPECT_EQ(e.sqlstate(), "42601") << "attempt " << attempt << ": " << e.what();
        }
        try {
            c.exec("SELEC $1::bigint", {"1"});
            FAIL() << "a syntax error went through";
        } catch (const PgError &e) {
            EXPECT_EQ(e.sqlstate(), "42601") << "attempt " << attempt << ": " << e.what();
        }
    }
}

TEST_F(PgConnectionTest, EndedSessionIsReportedAsLostAndRolledBack) {
    PgConnection c(uri());
    c.exec("CREATE TABLE t (k BIGINT)");
    c.exec("BEGIN");
    c.exec("INSERT INTO t VALUES ($1)", {"1"});
    sql("SELECT pg_terminate_backend(" + std::to_string(c.backendPid()) + ")");
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            PgBatch batch(c);
            batch.add("INSERT INTO t VALUES ($1)", {"2"});
            batch.add("COMMIT");
            batch.run();
            FAIL() << "the batch ran on an ended session";
        } catch (const PgError &e) {
            EXPECT_TRUE(e.connectionLost()) << e.what();
            EXPECT_NE(std::string(e.what()).find("lost the connection"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(sql("SELECT count(*) FROM t"), "0\n");
}

TEST_F(PgConnectionTest, LockIsPerNameAndEndsWithTheSession) {
    auto a = std::make_unique<PgConnection>(uri());
    PgConnection b(uri());
    ASSERT_TRUE(a->lock("host-1:/srv/crashes", Ms(0)));

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(b.lock("host-1:/srv/crashes", Ms(300)));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, Ms(300));
    EXPECT_TRUE(b.lock("host-2:/srv/crashes", Ms(0)));

    // A holder that goes away without unlocking (killed) frees the name.
    a.reset();
    EXPECT_TRUE(b.lock("host-1:/srv/crashes", Ms(5000)));
    b.unlock("host-1:/srv/crashes");
    PgConnection d(uri());
    EXPECT_TRUE(d.lock("host-1:/srv/crashes", Ms(0)));
}

TEST_F(PgConnectionTest, PasswordsComeFromTheEnvironmentOrPassFileOnly) {
    sql("CREATE ROLE writer LOGIN PASSWORD 'pw-S3cret'");
    const std::string role_uri = server_->uriAs("writer", db_);
    cxr::test::TempDir home;
    ScopedEnv no_passfile("PGPASSFILE", home.file("none"));

    {
        ScopedEnv no_password("PGPASSWORD", std::nullopt);
        EXPECT_THROW(PgConnection c(role_uri), PgError);
    }
    {
        ScopedEnv password("PGPASSWORD", "pw-S3cret");
        PgConnection c(role_uri);
        EXPECT_EQ(c.exec("SELECT current_user").text(0, 0), "writer");
    }
    {
        ScopedEnv no_password("PGPASSWORD", std::nullopt);
        const std::string passfile = home.file("pgpass");
        std::ofstream(passfile) << "*:*:*:writer:pw-S3cret\n";
        chmod(passfile.c_str(), 0600);
        ScopedEnv pf("PGPASSFILE", passfile);
        PgConnection c(role_uri);
        EXPECT_EQ(c.exec("SELECT current_user").text(0, 0), "writer");
    }

    // In the URI it is refused, even though it is right, and never shown.
    ScopedEnv password("PGPASSWORD", "pw-S3cret");
    const std::string with_password[] = {
        "postgresql://writer:pw-S3cret@/" + db_ + "?host=" + server_->socketDir(),
        role_uri + "&password=pw-S3cret",
        role_uri + "&pass%77ord=pw-S3cret",
    };
    for (const std::string &u : with_password) {
        try {
            PgConnection c(u);
            FAIL() << "a password in the URI was taken";
        } catch (const PgError &e) {
            const std::string m = e.what();
            EXPECT_EQ(m.find("S3cret"), std::string::npos) << m;
            EXPECT_NE(m.find("PGPASSWORD"), std::string::npos) << m;
        }
    }
}

TEST_F(PgConnectionTest, ConnectionErrorsNameTheServerWithoutSecrets) {
    cxr::test::TempDir nowhere;
    const std::string cases[] = {
        "postgresql:///db?host=" + nowhere.path(),  // no server there
        server_->uri("no_such_database"),           // no such database
        "postgresql://u:s%zzecret@h/db",            // malformed URI
        "postgresql://u@h:notaport/db",             // malformed URI
    };
    for (const std::string &u : cases) {
        try {
            PgConnection c(u);
            FAIL() << "connected to " << u;
        } catch (const PgError &e) {
            const std::string m = e.what();
            EXPECT_EQ(m.find("ecret"), std::string::npos) << m;
            EXPECT_FALSE(e.connectionLost()) << m;
            EXPECT_GT(m.size(), u.size()) << "no reason given: " << m;
        }
    }
}

TEST(PgServerRestart, ConnectionLostAtRestartLosesOnlyTheOpenTransaction) {
    PgServer server;
    const std::string db = server.createDatabase();
    PgConnection c(server.uri(db));
    c.exec("CREATE TABLE t (k BIGINT)");
    c.exec("INSERT INTO t VALUES ($1)", {"1"});
    c.exec("BEGIN");
    c.exec("INSERT INTO t VALUES ($1)", {"2"});

    server.restart();
    try {
        c.exec("COMMIT");
        FAIL() << "committed on a connection the server ended";
    } catch (const PgError &e) {
        EXPECT_TRUE(e.connectionLost()) << e.what();
    }
    PgConnection again(server.uri(db));
    EXPECT_EQ(again.exec("SELECT string_agg(k::text, ',') FROM t").text(0, 0), "1");

    server.stop();
    EXPECT_THROW(PgConnection(server.uri(db)), PgError);
    server.start();
    PgConnection third(server.uri(db));
    EXPECT_EQ(third.exec("SELECT count(*) FROM t").int64(0, 0), 1);
}
