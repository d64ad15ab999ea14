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
    unsigned have = 0;
    switch (cxr::port::pathKind(path.c_str(), &have)) {
        case cxr::port::PathKind::Directory:
            return (have & mode) == mode ? DirectoryResult::Existed : DirectoryResult::Failed;
        case cxr::port::PathKind::Missing:
        case cxr::port::PathKind::Unknown:
            return cxr::port::makeDirectory(path.c_str(), mode) ? DirectoryResult::Made : DirectoryResult::Failed;
        default:
            return DirectoryResult::Failed;
    }
}

int openRegularFile(const std::string &path, std::string &why, bool noFollow) {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    const int fd = open(path.c_str(), flags);
    if (fd < 0) {
        why = errno == ELOOP && noFollow ? "is a symbolic link" : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
        close(fd);
        return -1;
    }
    // Reads of a regular file never block; the flag only mattered for the open.
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        why = std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

FileRead readRegularFile(const std::string &path, std::size_t limit, std::string &text, std::string &why,
                         bool noFollow) {
    text.clear();
    const int fd = openRegularFile(path, why, noFollow);
    if (fd < 0) return FileRead::CannotOpen;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = std::strerror(errno);
        if (n <= 0) {
            close(fd);
            return n < 0 ? FileRead::CannotRead : FileRead::Ok;
        }
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > limit) {
            close(fd);
            return FileRead::TooLong;
        }
    }
}

bool readableRegularFile(const std::string &path, std::string &why) {
    const int fd = openRegularFile(path, why);
    if (fd < 0) return false;
    close(fd);
    return true;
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
