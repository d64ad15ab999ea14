#include "support/pg_server.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace cxr::test {
namespace {

using Clock = std::chrono::steady_clock;

// The newest server installed under /usr/lib/postgresql/<major>/bin, or
// the folder named by CXR_PG_BINDIR.
std::string findBindir() {
    if (const char *env = std::getenv("CXR_PG_BINDIR"); env && *env) return env;
    std::string best;
    int best_major = -1;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::string name = entry.path().filename().string();
        char *end = nullptr;
        const long major = std::strtol(name.c_str(), &end, 10);
        if (end == name.c_str() || *end != '\0') continue;
        const fs::path bin = entry.path() / "bin";
        if (!fs::exists(bin / "postgres") || !fs::exists(bin / "initdb")) continue;
        if (major > best_major) {
            best_major = static_cast<int>(major);
            best = bin.string();
        }
    }
    if (best.empty())
        throw std::runtime_error(
            "no PostgreSQL server under /usr/lib/postgresql (install the postgresql "
            "package, or set CXR_PG_BINDIR)");
    return best;
}

// What a child process does between fork and exec, prepared beforehand so
// that the child calls only async-signal-safe functions.
struct Launch {
    std::vector<std::string> args;
    std::string output;        // file for standard output and error ("" keeps them)
    bool new_session = false;  // out of the test's process group and terminal
    bool switch_user = false;
    uid_t uid = 0;
    gid_t gid = 0;
    int stdin_fd = -1;  // -1: /dev/null
};

pid_t spawn(const Launch &l) {
    std::vector<char *> argv;
    for (const auto &a : l.args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid > 0) return pid;

    if (l.new_session) setsid();
    const int in = l.stdin_fd >= 0 ? l.stdin_fd : open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) _exit(126);
    if (!l.output.empty()) {
        const int out = open(l.output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    }
    if (l.switch_user && (setgroups(0, nullptr) != 0 || setgid(l.gid) != 0 || setuid(l.uid) != 0)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
}

int waitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Stops the server and removes the folder once the test program has gone:
// it waits for the end of a pipe whose other end only the program holds.
// The postmaster's process id comes from its pid file, and is signalled only
// if that process is still the one started on this folder.
const char *const kWatcher = R"sh(
cat >/dev/null
pid=$(head -n 1 "$1/data/postmaster.pid" 2>/dev/null)
if [ -n "$pid" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$1/data"; then
  kill -QUIT "$pid" 2>/dev/null
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
  kill -KILL "$pid" 2>/dev/null
fi
rm -rf "$1"
)sh";

}  // namespace

PgServer::PgServer() : bindir_(findBindir()) {
    char tmpl[] = "/tmp/cxrpg-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    dir_ = tmpl;

    // The watcher first, so that the folder goes whatever happens next.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        fs::remove_all(dir_);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    Launch w;
    w.args = {"/bin/sh", "-c", kWatcher, "cxrpg-watcher", dir_};
    w.new_session = true;  // a Ctrl-C on the tests must not end it early
    w.stdin_fd = fds[0];
    watcher_ = spawn(w);
    close(fds[0]);
    watcherFd_ = fds[1];

    try {
        initCluster();
    } catch (...) {
        close(watcherFd_);
        waitExit(watcher_);
        throw;
    }
}

void PgServer::initCluster() {
    if (geteuid() == 0) {
        // The server refuses to run as root.
        const passwd *pw = getpwnam("postgres");
        if (pw == nullptr)
            throw std::runtime_error("running as root and there is no postgres user to run the server as");
        switchUser_ = true;
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        if (chown(dir_.c_str(), uid_, gid_) != 0)
            throw std::runtime_error("chown " + dir_ + ": " + std::strerror(errno));
    }

    Launch init;
    init.args = {bin("initdb"), "-D", dir_ + "/data", "-U",         "cxr",       "-A",
                 "trust",       "-E", "UTF8",         "--locale=C", "--no-sync", "--no-instructions"};
    init.output = dir_ + "/initdb.log";
    init.switch_user = switchUser_;
    init.uid = uid_;
    init.gid = gid_;
    if (const int rc = waitExit(spawn(init)); rc != 0)
        throw std::runtime_error("initdb failed (status " + std::to_string(rc) + "):\n" +
                                 readFile(dir_ + "/initdb.log"));

    // The superuser logs in without a password; every other role with one.
    {
        std::ofstream hba(dir_ + "/data/pg_hba.conf", std::ios::trunc);
        hba << "local all cxr trust\nlocal all all scram-sha-256\n";
    }
    start();
}

PgServer::~PgServer() {
    try {
        stop();
    } catch (...) {}
    if (watcherFd_ >= 0) close(watcherFd_);
    if (watcher_ > 0) waitExit(watcher_);
}

PgServer &PgServer::shared() {
    static PgServer server;
    return server;
}

std::string PgServer::bin(const char *program) const { return bindir_ + "/" + program; }

std::string PgServer::logTail() const {
    const std::string log = readFile(dir_ + "/server.log");
    return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
}

void PgServer::start() {
    if (pid_ > 0) return;
    Launch l;
    // Durability is of no use for a throw-away cluster; small memory lets
    // several test programs run a server each at the same time.
    l.args = {bin("postgres"),
              "-D",
              dir_ + "/data",
              "-c",
              "listen_addresses=",
              "-c",
              "unix_socket_directories=" + dir_,
              "-c",
              "fsync=off",
              "-c",
              "synchronous_commit=off",
              "-c",
              "full_page_writes=off",
              "-c",
              "shared_buffers=16MB",
              "-c",
              "max_connections=40",
              "-c",
              "dynamic_shared_memory_type=mmap",
              "-c",
              "log_min_messages=warning"};
    l.output = dir_ + "/server.log";
    l.new_session = true;
    l.switch_user = switchUser_;
    l.uid = uid_;
    l.gid = gid_;
    pid_ = spawn(l);

    // Ready when the pid file's status line says so.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    const std::string pidfile = dir_ + "/data/postmaster.pid";
    while (true) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the PostgreSQL server did not start:\n" + logTail());
        }
        std::ifstream in(pidfile);
        std::string line;
        int n = 0;
        std::string first;
        while (std::getline(in, line)) {
            if (++n == 1) first = line;
            if (n == 8 && line.rfind("ready", 0) == 0 && first == std::to_string(pid_)) return;
        }
        if (Clock::now() > deadline) {
            kill(pid_, SIGQUIT);
            waitExit(pid_);
            pid_ = -1;
            throw std::runtime_error("the PostgreSQL server was not ready within 60 s:\n" + logTail());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PgServer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);  // fast shutdown: sessions end, transactions roll back
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitExit(pid_);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

std::string PgServer::uri(const std::string &database) const { return uriAs("cxr", database); }

std::string PgServer::uriAs(const std::string &role, const std::string &database) const {
    return "postgresql:///" + database + "?host=" + dir_ + "&user=" + role;
}

std::string PgServer::psql(const std::string &database, const std::string &sql) const {
    const std::string out = dir_ + "/psql.out";
    std::remove(out.c_str());
    Launch l;
    l.args = {bin("psql"), "-X",  "-q", "-A",     "-t", "-v", "ON_ERROR_STOP=1", "-h", dir_,
              "-U",        "cxr", "-d", database, "-c", sql};
    l.output = out;
    const int rc = waitExit(spawn(l));
    std::string text = readFile(out);
    if (rc != 0) throw std::runtime_error("psql failed (status " + std::to_string(rc) + "): " + text);
    return text;
}

std::string PgServer::createDatabase() {
    const std::string name = "test" + std::to_string(++databases_);
    psql("postgres", "CREATE DATABASE " + name);
    return name;
}

}  // namespace cxr::test
