#include "cxr_cxx/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cxr/cxrlog.h"
#include "cxr_cxx/frame_reader.h"
#include "util/file_port.h"

namespace cxr {

static_assert(sizeof(FileIdentity) == sizeof(cxr::port::FileIdentity) &&
                  sizeof(FileIdentity::device) == sizeof(cxr::port::FileIdentity::device) &&
                  sizeof(FileIdentity::inode) == sizeof(cxr::port::FileIdentity::inode),
              "the programs' FileIdentity mirrors the port's");

DirectoryResult makeDirectory(const std::string &path, unsigned mode) {
    // Twice at most: another process may make it between the look and the
    // mkdir (two runs started together), and then it is looked at again.
    for (int look = 0; look < 2; ++look) {
        unsigned have = 0;
        switch (cxr::port::pathKind(path.c_str(), &have)) {
            case cxr::port::PathKind::Directory:
                return (have & mode) == mode ? DirectoryResult::Existed : DirectoryResult::Failed;
            case cxr::port::PathKind::Missing:
            case cxr::port::PathKind::Unknown:
                if (cxr::port::makeDirectory(path.c_str(), mode)) return DirectoryResult::Made;
                break;
            default:
                return DirectoryResult::Failed;
        }
    }
    return DirectoryResult::Failed;
}

namespace {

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
    errno = err;
    return r;
}

// Whether fd, opened without waiting, is a regular file; if so, it blocks
// again (the flag only kept the open from waiting; a regular file never
// blocks): 0. Else -1, with the file's st_mode in kind, or the errno of a
// failed call.
int keepRegular(int fd, unsigned &kind) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    kind = st.st_mode;
    if (!S_ISREG(st.st_mode)) return -1;
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return errno;
    return 0;
}

}  // namespace

KeptErrno::KeptErrno() : err_(errno) {}
KeptErrno::~KeptErrno() { errno = err_; }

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
    unsigned kind = 0;
    const int err = keepRegular(fd, kind);
    if (err != 0) {
        r.fd.reset();
        if (err < 0) r.met = Met::Other;
        r.err = err < 0 ? 0 : err;
        if (err > 0) errno = err;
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

int openRegularFile(const std::string &path, std::string &why, bool noFollow) {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    Fd fd(open(path.c_str(), flags));
    if (!fd) {
        why = errno == ELOOP && noFollow ? "is a symbolic link" : std::strerror(errno);
        return -1;
    }
    unsigned kind = 0;
    if (const int err = keepRegular(fd.get(), kind); err != 0) {
        why = err > 0 ? std::strerror(err) : S_ISDIR(kind) ? "is a directory" : "not a regular file";
        return -1;
    }
    return fd.release();
}

FileRead readRegularFile(const std::string &path, std::size_t limit, std::string &text, std::string &why,
                         bool noFollow) {
    text.clear();
    const Fd fd(openRegularFile(path, why, noFollow));
    if (!fd) return FileRead::CannotOpen;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            return FileRead::CannotRead;
        }
        if (n == 0) return FileRead::Ok;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > limit) return FileRead::TooLong;
    }
}

bool readableRegularFile(const std::string &path, std::string &why) {
    return static_cast<bool>(Fd(openRegularFile(path, why)));
}

bool isMissing(const std::string &path) { return cxr::port::pathKind(path.c_str()) == cxr::port::PathKind::Missing; }

bool syncData(std::FILE *fp) { return cxr::port::syncData(fp); }

bool syncDirectory(const std::string &path) { return cxr::port::syncDirectory(path.c_str()); }

bool fileIdentity(const std::string &path, FileIdentity &id) {
    cxr::port::FileIdentity port;
    if (!cxr::port::identityOf(path.c_str(), port)) return false;
    id = {port.device, port.inode};
    return true;
}

TailRepair repairTornTail(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return TailRepair::Failed;
    if (!S_ISREG(st.st_mode)) return TailRepair::Intact;  // for the append to report
    FrameReader reader = FrameReader::ofFile(fd, 0, static_cast<int64_t>(st.st_size));
    Frame frame;
    Step step = Step::Frame;
    while (step == Step::Frame) step = reader.next(frame);
    // A bad header is not ours to judge; a failed read is left alone as well.
    if (step == Step::BadHeader || step == Step::ReadError) return TailRepair::Damaged;
    if (step != Step::CutShort) return TailRepair::Intact;
    // frame.offset is the end of the last whole frame, where the torn one starts.
    return ftruncate(fd, static_cast<off_t>(frame.offset)) == 0 ? TailRepair::Cut : TailRepair::Failed;
}

TailRepair repairTornTail(const std::string &path) {
    if (path.size() >= CXRLOG_PATH_MAX) return TailRepair::Failed;  // the logs' path limit
    // The file itself, never what a link there points to, and without
    // waiting on a fifo.
    const int base = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(path.c_str(), O_RDWR | base);
    if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | base);  // cut only if need be
    // No log yet, a link, or anything else in the way is for the append to report.
    if (fd < 0) return TailRepair::Intact;
    const TailRepair result = repairTornTail(fd);
    return close(fd) == 0 || result != TailRepair::Cut ? result : TailRepair::Failed;
}

}  // namespace cxr
