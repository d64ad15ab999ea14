#include "collect/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace cxr::collect {

std::optional<DirectoryLock> DirectoryLock::acquire(const std::string &crashDir, int waitSeconds, std::string &why) {
    const std::string path = crashDir + "/" + kLockFileName;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return DirectoryLock(fd);
        const int err = errno;
        if (err != EWOULDBLOCK && err != EINTR) {
            why = path + ": " + std::strerror(err);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            why = "another cxrcollect is collecting it; gave up after " + std::to_string(waitSeconds) + " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close(fd);
    return std::nullopt;
}

DirectoryLock::~DirectoryLock() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace cxr::collect
