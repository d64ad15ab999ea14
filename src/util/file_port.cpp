#include "util/file_port.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace cxr::port {

std::FILE *openRegularForReading(const char *path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // Reads of a regular file never block: the flag only mattered for the open.
    else if (const int flags = fcntl(fd, F_GETFL); flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        err = errno;
    std::FILE *fp = err == 0 ? fdopen(fd, "rb") : nullptr;
    if (fp == nullptr) {
        if (err == 0) err = errno;
        close(fd);
        errno = err;
    }
    return fp;
}

long fileLength(std::FILE *fp) {
    struct stat st;
    if (fp == nullptr || fstat(fileno(fp), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

void dropBuffered(std::FILE *fp) { __fpurge(fp); }

bool truncateTo(std::FILE *fp, long length) { return ftruncate(fileno(fp), length) == 0; }

bool truncatePath(const char *path, long length) { return truncate(path, length) == 0; }

bool openForUpdate(std::FILE *fp) {
    const int flags = fcntl(fileno(fp), F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) == O_RDWR && (flags & O_APPEND) == 0;
}

bool syncData(std::FILE *fp) { return std::fflush(fp) == 0 && fdatasync(fileno(fp)) == 0; }

bool syncDirectory(const char *path) {
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

bool renameFile(const char *from, const char *to) { return std::rename(from, to) == 0; }

PathKind pathKind(const char *path, unsigned *mode) {
    struct stat st;
    if (stat(path, &st) != 0) return errno == ENOENT ? PathKind::Missing : PathKind::Unknown;
    if (mode != nullptr) *mode = static_cast<unsigned>(st.st_mode & 07777);
    if (S_ISREG(st.st_mode)) return PathKind::Regular;
    if (S_ISDIR(st.st_mode)) return PathKind::Directory;
    return PathKind::Other;
}

bool makeDirectory(const char *path, unsigned mode) { return mkdir(path, static_cast<mode_t>(mode)) == 0; }

std::FILE *openMemory(void *buf, std::size_t size, const char *mode) { return fmemopen(buf, size, mode); }

bool identityOf(const char *path, FileIdentity &id) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

}  // namespace cxr::port
