// The index's PostgreSQL side through libpq: a connection, its results and
// batches of statements sent in one round trip, each owning its libpq
// object. Statements use $1, $2, ... parameters in libpq's text format and
// are prepared once per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

struct pg_conn;
struct pg_result;

namespace cxr::db {

class PgError : public std::runtime_error {
public:
    PgError(const std::string &message, std::string sqlstate, bool lost)
        : std::runtime_error(message), sqlstate_(std::move(sqlstate)), lost_(lost) {}
    // The server's error code; for an error of the client's own, the code
    // the server has for the same failure (08001: could not connect; 22003:
    // a number out of range), or "".
    const std::string &sqlstate() const { return sqlstate_; }
    // The connection is gone; the server rolled back the open transaction.
    bool connectionLost() const { return lost_; }
    // A deadlock or serialization failure: the transaction was rolled back
    // and may simply be run again.
    bool retryable() const { return sqlstate_ == "40P01" || sqlstate_ == "40001"; }
    // The kind of failure, for the index's DbError.
    DbErrorCode code() const;

private:
    std::string sqlstate_;
    bool lost_;
};

// A parameter value: text, or SQL NULL.
using PgParam = std::optional<std::string>;
using PgParams = std::vector<PgParam>;

class PgResult {
public:
    explicit PgResult(pg_result *r = nullptr) : r_(r) {}
    ~PgResult();
    PgResult(PgResult &&o) noexcept : r_(o.r_) { o.r_ = nullptr; }
    PgResult &operator=(PgResult &&o) noexcept;
    PgResult(const PgResult &) = delete;
    PgResult &operator=(const PgResult &) = delete;

    int rows() const;
    int columns() const;
    bool isNull(int row, int column) const;
    std::string_view text(int row, int column) const;
    // A BIGINT (or smaller integer) column; throws PgError on anything else
    // (SQLSTATE 22003 for a number past 64 bits, as a NUMERIC sum may be).
    int64_t int64(int row, int column) const;
    // Rows changed by an INSERT, UPDATE or DELETE.
    int64_t affected() const;

private:
    pg_result *r_;
};

class PgConnection {
public:
    // Connects to URI (a libpq connection URI). A URI that holds a password
    // is refused: passwords come from ~/.pgpass or PGPASSWORD, never from a
    // command line. Every error message has the URI's passwords scrubbed.
    explicit PgConnection(std::string_view uri);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // One or more statements without parameters.
    PgResult exec(std::string_view sql);
    // One statement with parameters, prepared the first time it is used.
    PgResult exec(std::string_view sql, const PgParams &params);

    // Takes a session lock named NAME (held until `unlock` or the end of the
    // connection, so a killed client never leaves it behind), trying again
    // for up to WAIT while another connection holds it. False if it did not
    // come free in time.
    bool lock(std::string_view name, std::chrono::milliseconds wait);
    void unlock(std::string_view name);

    // The server's name for this connection's process, for tests.
    int backendPid() const;
    pg_conn *get() const { return conn_; }

private:
    friend class PgBatch;
    // The prepared statement for SQL, and whether it is yet to be prepared.
    std::pair<std::string, bool> statement(std::string_view sql);
    [[noreturn]] void fail(const std::string &what, pg_result *r = nullptr);
    PgResult check(pg_result *r, std::string_view sql);

    pg_conn *conn_ = nullptr;
    std::string uri_;
    std::map<std::string, std::string, std::less<>> prepared_;
};

// Statements queued to go to the server together: `run` sends them in
// libpq's pipeline mode and waits once, so a batch costs one round trip
// (and one more per 1,000 statements, which keeps both ends' buffers from
// filling up). A failed statement makes the server skip the rest of the
// batch; `run` then throws that statement's error.
class PgBatch {
public:
    explicit PgBatch(PgConnection &conn) : conn_(conn) {}

    void add(std::string_view sql, PgParams params = {});
    size_t size() const { return queued_.size(); }
    bool empty() const { return queued_.empty(); }
    void clear() { queued_.clear(); }
    // Sends what is queued, returns the results in order and empties the
    // batch (also when it throws).
    std::vector<PgResult> run();

private:
    struct Queued {
        std::string sql;
        PgParams params;
    };
    void runPart(size_t first, size_t end, std::vector<PgResult> &out);

    PgConnection &conn_;
    std::vector<Queued> queued_;
};

}  // namespace cxr::db
