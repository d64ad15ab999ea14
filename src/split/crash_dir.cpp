#include "split/crash_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace cxr::split {

namespace {

// How many syncs wait at once, at most.
constexpr std::size_t kSyncThreads = 16;

}  // namespace

bool syncFd(int fd, bool data, Durability durability) {
    if (durability == Durability::Unsynced) return true;
    return (data ? fdatasync(fd) : fsync(fd)) == 0;
}

int syncAll(const std::vector<std::pair<int, bool>> &fds, Durability durability, int *err) {
    if (durability == Durability::Unsynced || fds.empty()) return -1;
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{-1};
    // The errno of each descriptor, kept by the thread that synced it.
    std::vector<int> errs(fds.size(), 0);
    const auto work = [&] {
        for (std::size_t i; (i = next++) < fds.size();) {
            if (!syncFd(fds[i].first, fds[i].second, durability)) {
                errs[i] = errno;
                failed = static_cast<int>(i);
            }
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t want = std::min(fds.size(), kSyncThreads) - 1;
    try {
        while (helpers.size() < want) helpers.emplace_back(work);
    } catch (...) {
        // Fewer helpers, or none: this thread does the rest.
    }
    work();
    for (std::thread &t : helpers) t.join();
    if (failed >= 0 && err != nullptr) *err = errs[static_cast<std::size_t>(failed.load())];
    return failed;
}

bool syncFileSystemReports() {
    static const bool reports = [] {
        struct utsname u;
        int major = 0, minor = 0;
        if (uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
        return major > 5 || (major == 5 && minor >= 8);
    }();
    return reports;
}

bool CrashDir::syncFileSystem() const { return durability_ == Durability::Unsynced || syncfs(fd()) == 0; }

bool CrashDir::holds(const std::string &path) const {
    struct stat top;
    if (fstat(fd(), &top) != 0) return false;
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    if (!real) return false;
    std::string folder = real.get();
    for (std::size_t slash; (slash = folder.rfind('/')) != std::string::npos;) {
        folder.resize(slash == 0 ? 1 : slash);
        struct stat st;
        if (stat(folder.c_str(), &st) == 0 && st.st_dev == top.st_dev && st.st_ino == top.st_ino) return true;
        if (slash == 0) break;
    }
    return false;
}

bool CrashDir::open(const std::string &path, Durability durability) {
    path_ = path;
    durability_ = durability;
    pending_ = false;
    fd_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return static_cast<bool>(fd_);
}

Fd CrashDir::createTemp(const char *tempName) {
    // A stale file, link or fifo left there goes first; a folder stays and
    // makes the exclusive create fail.
    unlinkat(fd(), tempName, 0);
    OpenedAt made = openFileAt(fd(), tempName, O_WRONLY | O_CREAT | O_EXCL, 0666);
    return made.met == Met::Opened ? std::move(made.fd) : Fd();
}

bool CrashDir::rename(const char *from, const char *to) {
    if (renameat(fd(), from, fd(), to) != 0) return false;
    pending_ = true;
    return true;
}

bool CrashDir::replace(const char *tempName, const char *name, const std::string &text) {
    Fd temp = createTemp(tempName);
    bool ok = static_cast<bool>(temp) && writeAll(temp.get(), text.data(), text.size());
    // The content reaches the disk before the name does: a power loss
    // leaves the previous file, never an empty one.
    ok = ok && syncFd(temp.get(), true, durability_);
    ok = temp.close() && ok;
    if (ok && rename(tempName, name)) return true;
    const KeptErrno reason;
    unlinkat(fd(), tempName, 0);
    return false;
}

bool CrashDir::sync() {
    if (!syncFd(fd(), false, durability_)) return false;
    pending_ = false;
    return true;
}

}  // namespace cxr::split
