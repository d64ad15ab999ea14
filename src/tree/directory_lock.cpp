#include "tree/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

namespace cxr::tree {
namespace {

// The longest text a lock file is read for: a process id, its line end,
// and one byte more to tell a longer text.
constexpr std::size_t kHolderTextMax = 21;

// The holder named in the lock file open at fd, as " (pid N)", or nothing.
std::string holderText(int fd) {
    char buf[kHolderTextMax + 1];
    const ssize_t n = pread(fd, buf, sizeof buf, 0);
    if (n <= 0) return "";
    const std::optional<long> pid = lockHolder(std::string_view(buf, static_cast<std::size_t>(n)));
    return pid ? " (pid " + std::to_string(*pid) + ")" : "";
}

// Makes the lock file name this process, once the lock is held. A failure
// (a full disk) leaves it empty: the lock holds all the same, and a run
// refused names no holder.
void recordHolder(int fd) {
    const std::string text = std::to_string(static_cast<long>(getpid())) + "\n";
    if (ftruncate(fd, 0) != 0) return;
    if (pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        [[maybe_unused]] const int emptied = ftruncate(fd, 0);
    }
}

}  // namespace

std::optional<long> lockHolder(std::string_view text) {
    if (text.size() < 2 || text.size() > kHolderTextMax || text.back() != '\n') return std::nullopt;
    long pid = 0;
    for (const char c : text.substr(0, text.size() - 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
        if (pid > INT_MAX) return std::nullopt;
    }
    if (pid <= 0) return std::nullopt;
    return pid;
}

std::optional<DirectoryLock> DirectoryLock::acquire(const std::string &crashDir, const LockKind &kind, int waitSeconds,
                                                    std::string &why) {
    const std::string path = crashDir + "/" + std::string(kind.fileName);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        why = path + ": " + (errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
        return std::nullopt;
    }
    struct stat st;
    const bool stated = fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        why = path + ": " + (stated ? "not a regular file" : std::strerror(errno));
        close(fd);
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            recordHolder(fd);
            return DirectoryLock(fd);
        }
        const int err = errno;
        if (err != EWOULDBLOCK && err != EINTR) {
            why = path + ": " + std::strerror(err);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            why = "another " + std::string(kind.program) + holderText(fd) + " is " + std::string(kind.work) +
                  "; gave up after " + std::to_string(waitSeconds) + " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close(fd);
    return std::nullopt;
}

DirectoryLock::~DirectoryLock() {
    if (fd_ < 0) return;
    // Emptied while still held: the next holder's process id is the only
    // one the file ever names.
    [[maybe_unused]] const int emptied = ftruncate(fd_, 0);
    close(fd_);
}

}  // namespace cxr::tree
