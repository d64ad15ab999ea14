// The lock that keeps two collector runs off one crash directory: flock
// on the file cxrcollect.lock inside it, which the kernel lets go when the
// holder ends however it ends.
//
// Part of cxr_collect, the collector's library. Not installed.
#pragma once

#include <optional>
#include <string>

namespace cxr::collect {

// The lock file's name inside a crash directory.
inline constexpr char kLockFileName[] = "cxrcollect.lock";

class DirectoryLock {
public:
    // Takes the lock of crashDir, waiting up to waitSeconds for another
    // holder (0: one try). None when it cannot be had, with the reason in
    // why: another run holds it, or the lock file cannot be opened.
    static std::optional<DirectoryLock> acquire(const std::string &crashDir, int waitSeconds, std::string &why);

    DirectoryLock(DirectoryLock &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DirectoryLock &operator=(DirectoryLock &&) = delete;
    DirectoryLock(const DirectoryLock &) = delete;
    DirectoryLock &operator=(const DirectoryLock &) = delete;
    ~DirectoryLock();

private:
    explicit DirectoryLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace cxr::collect
