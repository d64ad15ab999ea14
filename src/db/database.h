// The crash index's view of a database: a connection that runs SQL texts
// and prepared statements with numbered parameters, inside transactions.
//
// Every SQL text of the index is written once, for every backend: plain
// BIGINT and TEXT columns, upserts as INSERT ... ON CONFLICT ... DO UPDATE,
// parameters written $1, $2, ... and first used in that order. A backend
// only supplies what differs between database servers (where the database
// lives, the type of a generated key column, whether a database is empty,
// the lock that keeps a second indexer of the same crash tree out, the
// kind of each failure).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cxr::db {

// What kind of failure a DbError is, as the backend tells it from its own
// codes (SQLite's result codes, PostgreSQL's SQLSTATE and connection
// status): callers test this, never the message.
enum class DbErrorCode {
    LostConnection,  // the connection to a server broke off; the server rolled
                     // back what was not committed
    OutOfRange,      // a number past what a 64-bit integer holds (a sum, a
                     // value read or computed)
    CannotOpen,      // the database could not be opened: no such file, a
                     // folder missing, no server there
    Busy,            // another connection holds a lock this one needs
    Other,
};

// A failure of the database: the message names the database and what the
// server said.
class DbError : public std::runtime_error {
public:
    explicit DbError(const std::string &message, DbErrorCode code = DbErrorCode::Other)
        : std::runtime_error(message), code_(code) {}
    DbErrorCode code() const { return code_; }

private:
    DbErrorCode code_;
};

// Where a database lives, which decides what may be done with what it
// holds.
enum class DbKind {
    LocalFile,     // a file on this host (SQLite): a path stored in it is one
                   // of this host's
    SharedServer,  // a server that the hosts share (PostgreSQL): what it holds
                   // any host may have written, and a path stored in it is
                   // data, never a file to open here
};

// One prepared SQL text. Parameters are bound by their number (1 for $1);
// step() runs it and moves to the next result row.
class Statement {
public:
    virtual ~Statement() = default;

    virtual void bind(int index, int64_t value) = 0;
    virtual void bind(int index, std::string_view value) = 0;
    virtual void bindNull(int index) = 0;

    // Runs the statement (at the first call) and moves to the next row:
    // true while a row is there to read.
    virtual bool step() = 0;
    // Ends the current run; the statement can be bound and run again.
    virtual void reset() = 0;

    virtual bool isNull(int column) = 0;
    virtual int64_t int64(int column) = 0;  // NULL reads as 0
    virtual std::string text(int column) = 0;

    // Binds values to $1, $2, ... in order, after a reset.
    template <typename... Values>
    Statement &with(const Values &...values) {
        reset();
        int index = 0;
        (bindOne(++index, values), ...);
        return *this;
    }
    // Runs a statement that returns no rows.
    void run() {
        while (step()) {}
        reset();
    }

private:
    void bindOne(int index, int64_t v) { bind(index, v); }
    void bindOne(int index, int v) { bind(index, int64_t{v}); }
    void bindOne(int index, uint32_t v) { bind(index, int64_t{v}); }
    void bindOne(int index, uint16_t v) { bind(index, int64_t{v}); }
    void bindOne(int index, std::string_view v) { bind(index, v); }
    void bindOne(int index, const std::string &v) { bind(index, std::string_view(v)); }
    void bindOne(int index, const char *v) { bind(index, std::string_view(v)); }
    void bindOne(int index, std::nullptr_t) { bindNull(index); }
};

class Database {
public:
    virtual ~Database() = default;

    // The database as messages name it (a path, or a server without its
    // password).
    virtual const std::string &name() const = 0;
    // Where it lives: the one fact the programs go by to decide what they
    // may do with what it holds (a stored path is opened from a local file
    // only).
    virtual DbKind kind() const = 0;

    virtual void exec(std::string_view sql) = 0;
    virtual std::unique_ptr<Statement> prepare(std::string_view sql) = 0;

    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;

    // The column definition of a key the database numbers itself, as in
    // "id <generatedKey>", for CREATE TABLE.
    virtual std::string_view generatedKey() const = 0;
    // True when the database holds no table at all (a new database).
    virtual bool empty() = 0;
    // Sets the database up for a writer, once its schema is known to be
    // the index's (SQLite: WAL journal).
    virtual void prepareWriter() = 0;
    // Takes the lock that lets one indexer at a time write the frames of
    // source, waiting up to waitSeconds for another one to let go. False
    // when the wait ran out. Held until the connection closes.
    virtual bool lockSource(const std::string &source, int waitSeconds) = 0;
    // Inside a transaction: takes the lock NAME until the transaction ends,
    // waiting as long as another transaction holds it (PostgreSQL: a
    // transaction advisory lock). Nothing to do for SQLite, where a writing
    // transaction has the whole database to itself.
    virtual void lockTransaction(const std::string &name) = 0;
};

// A transaction that is rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Database &db) : db_(db) { db_.begin(); }
    ~Transaction() {
        if (open_) {
            try {
                db_.rollback();
            } catch (const DbError &) {
                // The connection is gone; the server dropped the transaction.
            }
        }
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit() {
        db_.commit();
        open_ = false;
    }

private:
    Database &db_;
    bool open_ = true;
};

}  // namespace cxr::db
