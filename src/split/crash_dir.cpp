#include "split/crash_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

namespace cxr::split {

namespace {

// How many syncs wait at once, at most.
constexpr std::size_t kSyncThreads = 16;

// What lies at name in dirFd when opening it failed with err.
OpenedAt failedOpen(int dirFd, const std::string &name, int err) {
    OpenedAt r;
    if (err == ENOENT) {
        r.met = Met::Missing;
        return r;
    }
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        r.met = Met::Link;
        return r;
    }
    r.met = err == ENOTDIR ? Met::Other : Met::Failed;
    r.err = err;
    return r;
}

}  // namespace

Fd &Fd::operator=(Fd &&other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
}

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool Fd::close() {
    if (fd_ < 0) return true;
    const bool ok = ::close(std::exchange(fd_, -1)) == 0;
    return ok;
}

OpenedAt openFolderAt(int dirFd, const std::string &name) {
    const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failedOpen(dirFd, name, errno);
    OpenedAt r;
    r.fd.reset(fd);
    r.met = Met::Opened;
    return r;
}

OpenedAt openFileAt(int dirFd, const std::string &name, int flags, unsigned mode) {
    const int fd =
        openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return failedOpen(dirFd, name, errno);
    OpenedAt r;
    r.fd.reset(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        r.err = errno;
        r.fd.reset();
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.met = Met::Other;
        r.fd.reset();
        return r;
    }
    // The flag only kept the open from waiting; a regular file never blocks.
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        r.err = errno;
        r.fd.reset();
        return r;
    }
    r.met = Met::Opened;
    return r;
}

OpenedAt openPathAt(int dirFd, const std::string &rel, int flags, std::string *where) {
    Fd folder;
    int at = dirFd;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t slash = rel.find('/', begin);
        const std::string name = rel.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
        if (where != nullptr) *where = rel.substr(0, slash);
        if (slash == std::string::npos) return openFileAt(at, name, flags);
        OpenedAt next = openFolderAt(at, name);
        if (next.met != Met::Opened) return next;
        folder = std::move(next.fd);
        at = folder.get();
        begin = slash + 1;
    }
}

bool writeAll(int fd, const void *data, std::size_t size) {
    const auto *p = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, std::size_t limit, std::string &text) {
    text.clear();
    char chunk[4096];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (text.size() + static_cast<std::size_t>(n) > limit) return false;
        text.append(chunk, static_cast<std::size_t>(n));
        at += n;
    }
}

bool syncFd(int fd, bool data, Durability durability) {
    if (durability == Durability::Unsynced) return true;
    return (data ? fdatasync(fd) : fsync(fd)) == 0;
}

int syncAll(const std::vector<std::pair<int, bool>> &fds, Durability durability) {
    if (durability == Durability::Unsynced || fds.empty()) return -1;
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{-1};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < fds.size();) {
            if (!syncFd(fds[i].first, fds[i].second, durability)) failed = static_cast<int>(i);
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
    return failed;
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
    unlinkat(fd(), tempName, 0);
    return false;
}

bool CrashDir::sync() {
    if (!syncFd(fd(), false, durability_)) return false;
    pending_ = false;
    return true;
}

}  // namespace cxr::split
