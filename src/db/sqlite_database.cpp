#include "db/sqlite_database.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include <sqlite3.h>

#include "db/sqlite_reader_vfs.h"

namespace cxr::db {
namespace {

// The kind of failure of a result code (an extended one, or a primary
// one). SQLite gives a sum past 64 bits no code of its own (SUM fails with
// SQLITE_ERROR and this message), so that one is told by its message here,
// and nowhere else.
DbErrorCode codeOf(int rc, const char *message) {
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return DbErrorCode::Busy;
        case SQLITE_CANTOPEN:
            return DbErrorCode::CannotOpen;
        case SQLITE_ERROR:
            if (message != nullptr && std::string_view(message) == "integer overflow") return DbErrorCode::OutOfRange;
            return DbErrorCode::Other;
        default:
            return DbErrorCode::Other;
    }
}

class SqliteStatement : public Statement {
public:
    SqliteStatement(sqlite3 *db, const std::string &dbName, std::string_view sql) : db_(db), dbName_(dbName) {
        const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                          &stmt_, nullptr);
        if (rc != SQLITE_OK) fail("cannot prepare a statement", rc);
        // SQLite numbers $N parameters in the order of their first use;
        // the shared SQL texts use them in order, so $N is index N.
        const int n = sqlite3_bind_parameter_count(stmt_);
        for (int i = 1; i <= n; ++i) {
            std::string want(1, '$');
            want += std::to_string(i);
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
        fail("statement failed", rc);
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
        if (rc != SQLITE_OK) fail("cannot bind a parameter", rc);
    }
    [[noreturn]] void fail(const char *what, int rc) {
        const char *why = sqlite3_errmsg(db_);
        const std::string msg = dbName_ + ": " + what + ": " + why;
        const DbErrorCode code = codeOf(rc, why);
        sqlite3_reset(stmt_);
        throw DbError(msg, code);
    }

    sqlite3 *db_;
    const std::string &dbName_;
    sqlite3_stmt *stmt_ = nullptr;
};

// Whether the file's header says WAL mode: its format's write or read
// version (bytes 18 and 19) is 2.
bool walHeader(int fd) {
    unsigned char head[20];
    return pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && (head[18] == 2 || head[19] == 2);
}

// The size of the file at path; none when it is not there.
std::optional<off_t> fileSize(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_size;
}

// path as a "file:" URI with query (for SQLITE_OPEN_URI).
std::string fileUri(const std::string &path, std::string_view query) {
    std::string uri = "file:";
    std::size_t i = 0;
    while (path.size() - i > 1 && path[i] == '/' && path[i + 1] == '/') ++i;  // "//x" would name a host
    for (; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '%' || c == '?' || c == '#') {
            static const char kHex[] = "0123456789ABCDEF";
            const auto u = static_cast<unsigned char>(c);
            uri += {'%', kHex[u >> 4], kHex[u & 15]};
        } else {
            uri += c;
        }
    }
    return uri + "?" + std::string(query);
}

class SqliteDatabase : public Database {
public:
    SqliteDatabase(const std::string &path, OpenMode mode) : name_(path), readOnly_(mode == OpenMode::ReadOnly) {
        if (readOnly_) {
            openReader();
        } else {
            open(path, SQLITE_OPEN_READWRITE | (mode == OpenMode::Create ? SQLITE_OPEN_CREATE : 0));
            // The WAL files stay in place when the writer closes, so that a
            // reader never makes them (sqlite_database.h); emptied then, so
            // that a reader without a writer reads only the file.
            int persist = 1;
            sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
            sqlite3_exec(db_, "PRAGMA journal_size_limit=67108864", nullptr, nullptr, nullptr);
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
    DbKind kind() const override { return DbKind::LocalFile; }

    void exec(std::string_view sql) override {
        const std::string text(sql);
        char *err = nullptr;
        const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            const char *why = err ? err : sqlite3_errmsg(db_);
            const std::string msg = name_ + ": " + why;
            const DbErrorCode code = codeOf(rc, why);
            sqlite3_free(err);
            throw DbError(msg, code);
        }
    }
    std::unique_ptr<Statement> prepare(std::string_view sql) override {
        return std::make_unique<SqliteStatement>(db_, name_, sql);
    }

    void begin() override { exec(readOnly_ ? "BEGIN" : "BEGIN IMMEDIATE"); }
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
    // of it when the process ends, however it ends. A reader of an index
    // without WAL files holds it shared while it reads (openReader).
    bool lockSource(const std::string &, int waitSeconds) override {
        if (readOnly_) throw DbError(name_ + ": opened read-only");
        if (lockFd_ < 0) {
            // SQLite has made the file by now: a lock never makes one.
            lockFd_ = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            if (lockFd_ < 0)
                throw DbError(name_ + ": cannot open for locking: " + std::strerror(errno), DbErrorCode::CannotOpen);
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
    void open(const std::string &file, int flags, const char *vfs = nullptr) {
        if (sqlite3_open_v2(file.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, vfs) != SQLITE_OK) {
            // Whatever the reason (no such file or folder, no permission,
            // no memory), the database is not opened.
            const std::string msg = name_ + ": cannot open: " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
            sqlite3_close(db_);
            db_ = nullptr;
            if (lockFd_ >= 0) close(lockFd_);
            lockFd_ = -1;
            throw DbError(msg, DbErrorCode::CannotOpen);
        }
    }

    // A reader: read-only, making no file (sqlite_database.h).
    void openReader() {
        lockFd_ = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (lockFd_ < 0) throw DbError(name_ + ": cannot open: " + std::strerror(errno), DbErrorCode::CannotOpen);
        std::string query;
        try {
            query = readerQuery();
        } catch (const DbError &) {
            close(lockFd_);
            lockFd_ = -1;
            throw;
        }
        // A writer killed after it began its WAL anew leaves only the WAL's
        // header, which the reader's VFS reads as an empty WAL.
        open(fileUri(name_, query), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, sqliteReaderVfs());
        awaitReadable();
    }

    // Without a live connection, a reader builds the WAL index from the WAL
    // in its own memory and reads the last committed state. A writer
    // killed while another reader still has the WAL index mapped leaves
    // that index for the next writer to recover, which a reader cannot do:
    // it could only fail at its first statement ("locking protocol"). A
    // writer at work recovers it at once; so the reader tries a read for a
    // few seconds, then says what makes the index readable again. Other
    // failures are left for the first statement to report.
    void awaitReadable() {
        sqlite3_extended_result_codes(db_, 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            const int rc = sqlite3_exec(db_, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
            if ((rc & 0xff) != SQLITE_PROTOCOL && rc != SQLITE_READONLY_RECOVERY && rc != SQLITE_BUSY_RECOVERY &&
                rc != SQLITE_READONLY_CANTINIT)
                return;
            if (std::chrono::steady_clock::now() >= deadline) {
                sqlite3_close(db_);
                db_ = nullptr;
                if (lockFd_ >= 0) close(lockFd_);
                lockFd_ = -1;
                throw DbError(name_ +
                              ": left in the middle of a write by a writer that stopped, which only a writer can "
                              "mend: run cxrindex on it");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // How a reader opens the file. An index in rollback-journal mode (no
    // writer has run on it yet) needs no file to be read. In WAL mode, the
    // WAL files the writer left are used; without them, SQLite would make
    // them, so the file is read as immutable under a shared lock that keeps
    // the writers out, once no writer holds it (a writer that holds it
    // makes the WAL files as it starts).
    std::string readerQuery() {
        if (!walHeader(lockFd_)) return "mode=ro";
        const std::string wal = name_ + "-wal", shm = name_ + "-shm";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            if (fileSize(wal) && fileSize(shm)) return "mode=ro&readonly_shm=1";
            if (flock(lockFd_, LOCK_SH | LOCK_NB) == 0) {
                const std::optional<off_t> walSize = fileSize(wal);
                if (walSize && fileSize(shm)) {  // made by a writer that has let go since
                    flock(lockFd_, LOCK_UN);
                    return "mode=ro&readonly_shm=1";
                }
                if (walSize && *walSize > 0)
                    throw DbError(name_ + ": cannot be read without " + shm +
                                  ", which only a writer may make: run cxrindex on it");
                return "mode=ro&immutable=1";
            }
            if (errno != EWOULDBLOCK && errno != EINTR) throw DbError(name_ + ": cannot lock: " + std::strerror(errno));
            if (std::chrono::steady_clock::now() >= deadline)
                throw DbError(name_ + ": its writer has not made its WAL files; gave up after 60 s", DbErrorCode::Busy);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::string name_;
    bool readOnly_ = false;
    sqlite3 *db_ = nullptr;
    int lockFd_ = -1;
};

}  // namespace

std::unique_ptr<Database> openSqlite(const std::string &path, OpenMode mode) {
    auto db = std::make_unique<SqliteDatabase>(path, mode);
    return db;
}

}  // namespace cxr::db
