// Runs a program for a test and captures what it prints and how it ended:
// the one fork and exec of the tests. The program runs in its own process
// group, with a time limit when one is given (on timeout the whole group
// is killed, so a hung program cannot hang the suite); whatever it leaves
// running in its group is killed once it has ended.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cxr::test {

struct ProgramRun {
    int status = -1;  // exit status, 128 + the signal that ended it, or -1 when it did not run or timed out
    bool timedOut = false;
    std::string out;
    std::string err;
};

// How a program runs; set in a chain: ProgramOptions().within(30s).
struct ProgramOptions {
    std::string stdinPath = "/dev/null";
    std::string workDir;                       // empty: the test's own
    std::chrono::milliseconds timeLimit{0};    // 0: none
    rlim_t fileSizeLimit = RLIM_INFINITY;      // the largest file it may write (SIGXFSZ ignored)
    rlim_t openFileLimit = RLIM_INFINITY;      // how many files it may hold open at once
    rlim_t addressSpaceLimit = RLIM_INFINITY;  // the most virtual memory it may map (ulimit -v)

    // Its standard input is the file at path.
    ProgramOptions &readingFrom(std::string path) {
        stdinPath = std::move(path);
        return *this;
    }
    // It runs in the directory dir.
    ProgramOptions &inDirectory(std::string dir) {
        workDir = std::move(dir);
        return *this;
    }
    // It is killed, with its group, after limit.
    ProgramOptions &within(std::chrono::milliseconds limit) {
        timeLimit = limit;
        return *this;
    }
    // It writes files of at most bytes.
    ProgramOptions &writingAtMost(rlim_t bytes) {
        fileSizeLimit = bytes;
        return *this;
    }
    // It maps at most bytes of virtual memory, its program and libraries
    // included (RLIMIT_AS): allocations past it fail. Not for a program
    // built with AddressSanitizer, which maps far more than it uses.
    ProgramOptions &mappingAtMost(rlim_t bytes) {
        addressSpaceLimit = bytes;
        return *this;
    }
    // It holds at most that many descriptors open, its standard ones among them.
    ProgramOptions &openingAtMost(rlim_t files) {
        openFileLimit = files;
        return *this;
    }
};

// A started program. Its standard output and error go to pipes that
// finish() reads: a program that prints more than a pipe holds waits for
// finish() to read on.
class Program {
public:
    // Starts argv[0] (a path, or a name looked up in PATH) with argv.
    explicit Program(const std::vector<std::string> &argv, ProgramOptions options = {}) : options_(std::move(options)) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        if (pipe2(err, O_CLOEXEC) != 0) {
            closeAll({out[0], out[1]});
            return;
        }
        // Everything the child needs is made before the fork: other threads
        // may hold the allocator's lock at that moment.
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        const char *in = options_.stdinPath.c_str();
        const char *dir = options_.workDir.empty() ? nullptr : options_.workDir.c_str();
        struct rlimit rl;
        getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = options_.fileSizeLimit;
        const bool limitFiles = options_.fileSizeLimit != RLIM_INFINITY;
        struct rlimit files;
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = options_.openFileLimit;
        // The hard limit too: a program may raise its soft limit itself.
        if (files.rlim_max == RLIM_INFINITY || files.rlim_max > files.rlim_cur) files.rlim_max = files.rlim_cur;
        const bool limitOpen = options_.openFileLimit != RLIM_INFINITY;
        struct rlimit space;
        getrlimit(RLIMIT_AS, &space);
        space.rlim_cur = options_.addressSpaceLimit;
        const bool limitSpace = options_.addressSpaceLimit != RLIM_INFINITY;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            const int fd = open(in, O_RDONLY);
            if (fd < 0 || dup2(fd, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
            if (dir != nullptr && chdir(dir) != 0) _exit(126);
            if (limitFiles) {
                signal(SIGXFSZ, SIG_IGN);
                if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
            }
            if (limitOpen && setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(126);
            if (limitSpace && setrlimit(RLIMIT_AS, &space) != 0) _exit(126);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);
        closeAll({out[1], err[1]});
        if (pid_ < 0) {
            closeAll({out[0], err[0]});
            return;
        }
        out_ = out[0];
        err_ = err[0];
        started_ = std::chrono::steady_clock::now();
    }
    Program(Program &&other) noexcept
        : options_(std::move(other.options_)),
          pid_(std::exchange(other.pid_, -1)),
          out_(std::exchange(other.out_, -1)),
          err_(std::exchange(other.err_, -1)),
          started_(other.started_) {}
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    Program &operator=(Program &&) = delete;
    ~Program() {
        if (pid_ > 0) finish();
    }

    // Whether the program was started.
    bool started() const { return pid_ > 0; }
    // Its process id while it is not finished, else -1.
    pid_t pid() const { return pid_; }

    // Reads what the program prints until it ends (or its time is up), and
    // how it ended. Once only.
    ProgramRun finish() {
        ProgramRun run;
        if (pid_ <= 0) return run;
        const auto deadline = started_ + options_.timeLimit;
        int ws = 0;
        bool ended = false;
        while (!ended) {
            const pid_t done = waitpid(pid_, &ws, WNOHANG);
            if (done == pid_) {
                ended = true;
                // Nothing of its group may hold the pipes open past its end.
                kill(-pid_, SIGKILL);
            } else if (done < 0) {
                kill(-pid_, SIGKILL);
                break;
            } else if (options_.timeLimit.count() > 0 && std::chrono::steady_clock::now() > deadline) {
                run.timedOut = true;
                kill(-pid_, SIGKILL);
                waitpid(pid_, &ws, 0);
                break;
            }
            readSome(run, ended ? -1 : 20);
        }
        while (out_ >= 0 || err_ >= 0) readSome(run, -1);
        if (ended) run.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        pid_ = -1;
        return run;
    }

private:
    static void closeAll(std::initializer_list<int> fds) {
        for (const int fd : fds)
            if (fd >= 0) close(fd);
    }

    // Reads what is there on the open pipes, waiting at most waitMs (-1:
    // until one of them has something or ends); a pipe at its end is closed.
    void readSome(ProgramRun &run, int waitMs) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (out_ < 0 && err_ < 0) return;
        if (poll(fds, 2, waitMs) <= 0) return;
        const std::pair<int *, std::string *> pipes[2] = {{&out_, &run.out}, {&err_, &run.err}};
        for (int i = 0; i < 2; ++i) {
            if (*pipes[i].first < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            const ssize_t n = read(*pipes[i].first, buf, sizeof buf);
            if (n > 0) {
                pipes[i].second->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(*pipes[i].first);
                *pipes[i].first = -1;
            }
        }
    }

    ProgramOptions options_;
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::chrono::steady_clock::time_point started_;
};

// Runs argv to its end (see Program).
inline ProgramRun runProgram(const std::vector<std::string> &argv, ProgramOptions options = {}) {
    return Program(argv, std::move(options)).finish();
}

}  // namespace cxr::test
