#include "cxr_cxx/files.h"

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
        return cxr::port::makeDirectory(path.c_str(), mode) ? DirectoryResult::Made
                                                           : DirectoryResult::Failed;
    default:
        return DirectoryResult::Failed;
    }
}

bool isMissing(const std::string &path) {
    return cxr::port::pathKind(path.c_str()) == cxr::port::PathKind::Missing;
}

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

    cxrlog_t log;
    if (cxrlog_Create(path.c_str(), &log) != RESULT_OK) return TailRepair::Failed;
    long whole = 0;  // end of the last whole frame
    cxr_buf_t buf;
    uint32_t ninst = 0;
    dp_result_t res;
    while ((res = cxrlog_readExceptionRecord(&log, &buf, &ninst)) == RESULT_OK) whole = cxrlog_tell(&log);
    // At the end of the log the stream stands at the end of the file, past
    // the bytes of a frame cut short, if there is one.
    const long end = res == RESULT_NOT_AVAILABLE ? cxrlog_tell(&log) : -1;
    cxrlog_close(&log);
    if (whole < 0) return TailRepair::Failed;
    if (res == RESULT_FAILED) return TailRepair::Damaged;  // a bad header: not ours to judge
    if (end <= whole) return TailRepair::Intact;

    std::FILE *fp = std::fopen(path.c_str(), "r+b");
    if (fp == nullptr) return TailRepair::Failed;
    const bool cut = cxr::detail::cutTornTail(fp, whole);
    if (std::fclose(fp) != 0 || !cut) return TailRepair::Failed;
    return TailRepair::Cut;
}

}  // namespace cxr
