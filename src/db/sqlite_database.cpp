#include "db/sqlite_database.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <sqlite3.h>

namespace cxr::db {
namespace {

class SqliteStatement : public Statement {
public:
    SqliteStatement(sqlite3 *db, const std::string &dbName, std::string_view sql) : db_(db), dbName_(dbName) {
        if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_,
                               nullptr) != SQLITE_OK)
            fail("cannot prepare a statement");
        // SQLite numbers $N parameters in the order of their first use;
        // the shared SQL texts use them in order, so $N is index N.
        const int n = sqlite3_bind_parameter_count(stmt_);
        for (int i = 1; i <= n; ++i) {
            const std::string want = "$" + std::to_string(i);
            const char *got = sqlite3_bind_parameter_name(stmt_, i);
            if (got == nullptr || want != got)
                throw DbError(dbName_ + ": parameters out of order in: " + std::string(sql));
        }
    }
    ~SqliteStatement() override { sqlite3_finalize(stmt_); }

    void bind(int index, int64_t value) override { check(sqlite3_bind_int64(stmt_, index, value)); }
    void bind(int index, std::string_view value) override {
        check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    }
    void bindNull(int index) override { check(sqlite3_bind_null(stmt_, index)); }

    bool step() override {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail("statement failed");
        return false;
    }
    void reset() override {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    bool isNull(int column) override { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    int64_t int64(int column) override { return sqlite3_column_int64(stmt_, column); }
    std::string text(int column) override {
        const unsigned char *p = sqlite3_column_text(stmt_, column);
        const int n = sqlite3_column_bytes(stmt_, column);
        return p == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char *>(p), static_cast<std::size_t>(n));
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) fail("cannot bind a parameter");
    }
    [[noreturn]] void fail(const char *what) {
        const std::string msg = dbName_ + ": " + what + ": " + sqlite3_errmsg(db_);
        sqlite3_reset(stmt_);
        throw DbError(msg);
    }

    sqlite3 *db_;
    const std::string &dbName_;
    sqlite3_stmt *stmt_ = nullptr;
};

class SqliteDatabase : public Database {
public:
    SqliteDatabase(const std::string &path, OpenMode mode) : name_(path) {
        const int flags =
            SQLITE_OPEN_READWRITE | (mode == OpenMode::Create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            const std::string msg = name_ + ": cannot open: " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
            sqlite3_close(db_);
            throw DbError(msg);
        }
        sqlite3_extended_result_codes(db_, 1);
        // Readers never wait for the writer in WAL mode; the writer may
        // wait for a checkpoint.
        sqlite3_busy_timeout(db_, 60000);
    }
    ~SqliteDatabase() override {
        sqlite3_close_v2(db_);
        if (lockFd_ >= 0) close(lockFd_);
    }

    const std::string &name() const override { return name_; }

    void exec(std::string_view sql) override {
        const std::string text(sql);
        char *err = nullptr;
        if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string msg = name_ + ": " + (err ? err : sqlite3_errmsg(db_));
            sqlite3_free(err);
            throw DbError(msg);
        }
    }
    std::unique_ptr<Statement> prepare(std::string_view sql) override {
        return std::make_unique<SqliteStatement>(db_, name_, sql);
    }

    void begin() override { exec("BEGIN IMMEDIATE"); }
    void commit() override { exec("COMMIT"); }
    void rollback() override { exec("ROLLBACK"); }

    std::string_view generatedKey() const override { return "INTEGER PRIMARY KEY"; }

    bool empty() override {
        auto st = prepare("SELECT COUNT(*) FROM sqlite_master");
        return st->step() && st->int64(0) == 0;
    }

    // WAL: readers go on while the indexer writes, and a commit is one
    // append to the log; NORMAL synchronization keeps every commit across
    // a kill (a power loss may lose the last ones, never consistency).
    void prepareWriter() override { exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL"); }

    // A lock on the database file itself (flock, apart from the record
    // locks SQLite takes), held by the open descriptor: the kernel lets go
    // of it when the process ends, however it ends.
    bool lockSource(const std::string &, int waitSeconds) override {
        if (lockFd_ < 0) {
            lockFd_ = open(name_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
            if (lockFd_ < 0) throw DbError(name_ + ": cannot open for locking: " + std::strerror(errno));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
        for (;;) {
            if (flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return true;
            if (errno != EWOULDBLOCK && errno != EINTR) throw DbError(name_ + ": cannot lock: " + std::strerror(errno));
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // BEGIN IMMEDIATE has taken the database for the writer already.
    void lockTransaction(const std::string &) override {}

private:
    std::string name_;
    sqlite3 *db_ = nullptr;
    int lockFd_ = -1;
};

}  // namespace

std::unique_ptr<Database> openSqlite(const std::string &path, OpenMode mode) {
    auto db = std::make_unique<SqliteDatabase>(path, mode);
    return db;
}

}  // namespace cxr::db
