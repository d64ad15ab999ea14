#include "cxr_cxx/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cxr/cxrlog.h"
#include "cxr_cxx/frame_reader.h"
#include "log/log_internal.h"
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

TailRepair repairTornTail(const std::string &path) {
    const cxr::port::PathKind kind = cxr::port::pathKind(path.c_str());
    if (kind == cxr::port::PathKind::Missing) return TailRepair::Intact;  // no log yet
    // Something else in the way is for the append to report.
    if (kind != cxr::port::PathKind::Regular) return TailRepair::Intact;

    if (path.size() >= CXRLOG_PATH_MAX) return TailRepair::Failed;  // the logs' path limit
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return TailRepair::Intact;  // for the append to report
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return TailRepair::Failed;
    }
    FrameReader reader = FrameReader::ofFile(fd, 0, static_cast<int64_t>(st.st_size));
    Frame frame;
    Step step = Step::Frame;
    while (step == Step::Frame) step = reader.next(frame);
    close(fd);
    // A bad header is not ours to judge; a failed read is left alone as well.
    if (step == Step::BadHeader || step == Step::ReadError) return TailRepair::Damaged;
    if (step != Step::CutShort) return TailRepair::Intact;
    // frame.offset is the end of the last whole frame, where the torn one starts.
    const long whole = static_cast<long>(frame.offset);

    std::FILE *fp = std::fopen(path.c_str(), "r+b");
    if (fp == nullptr) return TailRepair::Failed;
    const bool cut = cxr::detail::cutTornTail(fp, whole);
    if (std::fclose(fp) != 0 || !cut) return TailRepair::Failed;
    return TailRepair::Cut;
}

}  // namespace cxr
