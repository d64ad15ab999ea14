#include "collect/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <algorithm>

namespace cxr::collect {
namespace {

bool executable(const std::string &path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

std::string ownFolder() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string self(buf, static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/'));
}

// The first executable name in a folder of PATH (an empty entry: the
// working directory), or of the usual folders without PATH; empty when
// there is none.
std::string onPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, colon - start);
        if (const std::string candidate = (dir.empty() ? "." : dir) + "/" + name; executable(candidate))
            return candidate;
        start = colon + 1;
    }
    return {};
}

}  // namespace

std::string findProgram(const std::string &name) {
    if (const std::string beside = ownFolder() + "/" + name; executable(beside)) return beside;
    return onPath(name);
}

std::string findCommand(const std::string &name) {
    if (name.find('/') != std::string::npos) return name;
    return onPath(name);
}

ChildResult runProgram(const std::string &program, const std::vector<std::string> &args) {
    return runProgram(program, args, OutputFile{});
}

ChildResult runProgram(const std::string &program, const std::vector<std::string> &args, const OutputFile &output) {
    ChildResult result;
    int outFile = -1;
    if (!output.path.empty()) {
        outFile = open(output.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (outFile < 0) {
            result.status = 127;
            result.err = output.path + ": " + std::strerror(errno);
            return result;
        }
    }
    // Closes the output file on every way out.
    struct FileCloser {
        int fd;
        ~FileCloser() {
            if (fd >= 0) close(fd);
        }
    } closer{outFile};
    const rlimit fileLimit{static_cast<rlim_t>(output.maxBytes), static_cast<rlim_t>(output.maxBytes)};
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        result.status = 127;
        result.err = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        result.status = 127;
        result.err = std::string("pipe: ") + std::strerror(errno);
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Ended with the collector, however it ends. A collector that
        // ended before the signal was set has left this child to another
        // parent already: it runs nothing.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            const std::string why = std::string("prctl: ") + std::strerror(errno) + "\n";
            (void)!write(errPipe[1], why.data(), why.size());
            _exit(127);
        }
        if (getppid() != parent) _exit(127);
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, STDIN_FILENO);
        if (outFile >= 0) {
            // A write past the limit fails (EFBIG) instead of killing it.
            signal(SIGXFSZ, SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &fileLimit) != 0) _exit(127);
            dup2(outFile, STDOUT_FILENO);
        } else {
            dup2(outPipe[1], STDOUT_FILENO);
        }
        dup2(errPipe[1], STDERR_FILENO);
        execv(program.c_str(), argv.data());
        const std::string why = program + ": " + std::strerror(errno) + "\n";
        (void)!write(STDERR_FILENO, why.data(), why.size());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        result.status = 127;
        result.err = std::string("fork: ") + std::strerror(errno);
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int live = 2;
    while (live > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --live;
            }
        }
    }
    for (const auto &f : fds)
        if (f.fd >= 0) close(f.fd);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

std::string lastLine(const std::string &text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t nl = text.rfind('\n', end - 1);
        const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
        if (end > start) return text.substr(start, end - start);
        if (nl == std::string::npos) break;
        end = nl;
    }
    return {};
}

}  // namespace cxr::collect
