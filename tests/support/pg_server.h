// A throw-away PostgreSQL server for tests: a fresh cluster made with
// initdb in a temporary folder, listening only on a Unix socket in that
// folder, run by an unprivileged user (the `postgres` system user when the
// tests run as root). It is stopped and its folder removed when the object
// goes away, and also when the test program dies in any way (a watcher
// process waits for the program's end), so no server outlives a test run.
#pragma once

#include <sys/types.h>
#include <string>

namespace cxr::test {

class PgServer {
public:
    // Makes the cluster and starts the server; throws std::runtime_error
    // with the tail of the server's log when that fails.
    PgServer();
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // One server shared by the tests of a program, started on first use.
    static PgServer &shared();

    // A connection URI for DATABASE as the superuser (no password needed).
    std::string uri(const std::string &database = "postgres") const;
    // The same for ROLE, who logs in with a password (given separately).
    std::string uriAs(const std::string &role, const std::string &database) const;

    // A new, empty database with a name not used before by this server;
    // returns its name.
    std::string createDatabase();
    // Runs SQL through psql as the superuser; returns psql's output
    // (unaligned, tuples only) and throws when psql fails.
    std::string psql(const std::string &database, const std::string &sql) const;

    // Fast shutdown (open sessions are ended) and start again on the same
    // cluster; `stop` alone leaves it down until `start`.
    void stop();
    void start();
    void restart() {
        stop();
        start();
    }
    bool running() const { return pid_ > 0; }

    const std::string &dir() const { return dir_; }
    const std::string &socketDir() const { return dir_; }
    pid_t pid() const { return pid_; }

private:
    void initCluster();
    std::string bin(const char *program) const;
    std::string logTail() const;

    std::string bindir_;
    std::string dir_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool switchUser_ = false;
    pid_t pid_ = -1;
    pid_t watcher_ = -1;
    int watcherFd_ = -1;
    unsigned databases_ = 0;
};

}  // namespace cxr::test
