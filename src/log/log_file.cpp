// The crash log file: handle, a stream the caller opened given to one,
// frame format, positioning, reading and appending frames, and packing
// frames in memory.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "log/log_internal.h"
#include "util/file_port.h"

using cxr::detail::FrameHeader;
using cxr::detail::frameHeaderValid;
using cxr::detail::getFrameHeader;
using cxr::detail::putFrameHeader;

namespace {

constexpr char kTempDir[] = "/var/tmp/";
constexpr char kDefaultLogName[] = "kelplog.bin";
// Room for the directory of the default log: the path field less
// "kelplog.bin" and its terminator.
constexpr int kTempDirRoom = CXRLOG_PATH_MAX - static_cast<int>(sizeof kDefaultLogName);

// Puts a stream back where a failed seek found it: at its old position
// when that was not 0, else the handle is closed.
void restorePosition(cxrlog_t *cxrlog, long oldpos) {
    if (oldpos > 0 && std::fseek(cxrlog->fp, oldpos, SEEK_SET) == 0) {
        cxrlog->status = CXRLOG_STATUS_READ;
        return;
    }
    cxrlog_close(cxrlog);
}

}  // namespace

void cxrlog_clear(cxrlog_t *cxrlog) {
    cxrlog->fp = nullptr;
    cxrlog->status = CXRLOG_STATUS_NONE;
}

dp_result_t cxr::detail::openLog(cxrlog_t *cxrlog, const char *mode, int status) {
    // A log is read only as a regular file: a fifo or a device at its path
    // would block the open or never end.
    const bool reading = std::strcmp(mode, "rb") == 0;
    cxrlog->fp = reading ? cxr::port::openRegularForReading(cxrlog->path) : std::fopen(cxrlog->path, mode);
    if (cxrlog->fp == nullptr) {
        cxrlog_clear(cxrlog);
        return RESULT_NOT_AVAILABLE;
    }
    cxrlog->status = status;
    return RESULT_OK;
}

int getTempDir(char *name, int namelen) {
    if (name == nullptr || namelen < static_cast<int>(sizeof kTempDir)) return 0;
    std::memcpy(name, kTempDir, sizeof kTempDir);
    return 1;
}

dp_result_t cxrlog_Create(const char *logpath, cxrlog_t *cxrlog) {
    if (logpath == nullptr || cxrlog == nullptr) return RESULT_INVALID;
    if (logpath[0] != '\0') {
        std::size_t len = strnlen(logpath, CXRLOG_PATH_MAX);
        if (len >= CXRLOG_PATH_MAX) return RESULT_INVALID;
        std::memcpy(cxrlog->path, logpath, len + 1);
    } else {
        if (getTempDir(cxrlog->path, kTempDirRoom) == 0) return RESULT_INVALID;
        std::size_t dirlen = strnlen(cxrlog->path, kTempDirRoom);
        if (dirlen + sizeof kDefaultLogName > CXRLOG_PATH_MAX) return RESULT_INVALID;
        std::memcpy(cxrlog->path + dirlen, kDefaultLogName, sizeof kDefaultLogName);
    }
    cxrlog_clear(cxrlog);
    return RESULT_OK;
}

dp_result_t cxrlog_attach(cxrlog_t *cxrlog, FILE *fp, long offset) {
    if (cxrlog == nullptr || fp == nullptr || offset < 0) return RESULT_INVALID;
    // Sought before the handle changes, so that a refusal leaves both as
    // they were.
    if (std::fseek(fp, offset, SEEK_SET) != 0) return RESULT_INVALID;
    if (cxrlog->fp != fp) cxrlog_close(cxrlog);
    cxrlog->fp = fp;
    cxrlog->status = CXRLOG_STATUS_READ;
    return RESULT_OK;
}

void cxrlog_close(cxrlog_t *cxrlog) {
    if (cxrlog->fp != nullptr) std::fclose(cxrlog->fp);
    cxrlog_clear(cxrlog);
}

void cxrlog_delete(cxrlog_t *cxrlog) {
    cxrlog_close(cxrlog);
    std::remove(cxrlog->path);
}

long cxrlog_getfsize(cxrlog_t *cxrlog) {
    FILE *fp = cxr::port::openRegularForReading(cxrlog->path);
    if (fp == nullptr) return 0;
    if (std::fseek(fp, 0, SEEK_END) != 0) {
        std::fclose(fp);
        return -1;
    }
    long size = std::ftell(fp);
    std::fclose(fp);
    return size;
}

long cxrlog_tell(cxrlog_t *cxrlog) {
    if (cxrlog == nullptr || cxrlog->fp == nullptr) return -1;
    return std::ftell(cxrlog->fp);
}

dp_result_t cxrlog_seek(cxrlog_t *cxrlog, long offset) {
    if (cxrlog == nullptr) return RESULT_INVALID;
    if (cxrlog->status == CXRLOG_STATUS_WRITE) cxrlog_close(cxrlog);

    long oldpos = 0;
    if (cxrlog->fp != nullptr) {
        oldpos = std::ftell(cxrlog->fp);
        if (oldpos < 0) oldpos = 0;
        cxrlog->status = CXRLOG_STATUS_READ;
    } else if (cxr::detail::openLog(cxrlog, "rb", CXRLOG_STATUS_READ) != RESULT_OK) {
        return RESULT_NOT_AVAILABLE;
    }

    if (std::fseek(cxrlog->fp, offset, SEEK_SET) != 0) {
        restorePosition(cxrlog, oldpos);
        return RESULT_INVALID;
    }
    unsigned char hdr[CXRLOG_HEADER_SIZE];
    if (std::fread(hdr, 1, sizeof hdr, cxrlog->fp) != sizeof hdr) {
        // At or past the end: the stream stays where the read stopped.
        if (std::feof(cxrlog->fp)) return RESULT_NOT_AVAILABLE;
        restorePosition(cxrlog, oldpos);
        return RESULT_FAILED;
    }
    if (frameHeaderValid(getFrameHeader(hdr)) && std::fseek(cxrlog->fp, offset, SEEK_SET) == 0) return RESULT_OK;
    restorePosition(cxrlog, oldpos);
    return RESULT_FAILED;
}

dp_result_t cxrlog_readfromfile(cxrlog_t *cxrlog, cxr_buf_t *cxrbuf, uint32_t *ninst) {
    FILE *fp = cxrlog->fp;
    auto failure = [fp] { return std::feof(fp) ? RESULT_NOT_AVAILABLE : RESULT_FAILED; };

    unsigned char hdr[CXRLOG_HEADER_SIZE];
    if (std::fread(hdr, 1, sizeof hdr, fp) != sizeof hdr) return failure();
    FrameHeader h = getFrameHeader(hdr);
    *ninst = h.ninst;
    cxrbuf->buflen = h.buflen;
    if (!frameHeaderValid(h)) return failure();
    if (std::fread(cxrbuf->buf, 1, h.buflen, fp) != h.buflen) return failure();
    return RESULT_OK;
}

dp_result_t cxrlog_readExceptionRecord(cxrlog_t *cxrlog, cxr_buf_t *cxrbuf, uint32_t *ninst) {
    if (cxrlog == nullptr || cxrbuf == nullptr || ninst == nullptr) return RESULT_INVALID;
    // A read after a write starts again at the beginning of the file.
    if (cxrlog->status == CXRLOG_STATUS_WRITE) cxrlog_close(cxrlog);
    if (cxrlog->fp == nullptr && cxr::detail::openLog(cxrlog, "rb", CXRLOG_STATUS_READ) != RESULT_OK)
        return RESULT_NOT_AVAILABLE;
    cxrlog->status = CXRLOG_STATUS_READ;
    return cxrlog_readfromfile(cxrlog, cxrbuf, ninst);
}

dp_result_t cxr::detail::writeWhole(FILE *fp, std::initializer_list<cxr::detail::WritePiece> pieces) {
    // Nothing is left in the stream's buffer between writes, so the
    // length taken here is what the file held before this write.
    long before = std::fflush(fp) == 0 ? cxr::port::fileLength(fp) : -1;
    bool whole = true;
    for (const cxr::detail::WritePiece &p : pieces) {
        if (p.size != 0 && std::fwrite(p.data, 1, p.size, fp) != p.size) {
            whole = false;
            break;
        }
    }
    if (whole && std::fflush(fp) == 0) return RESULT_OK;

    // Drop whatever the stream still holds, so that no stale bytes reach
    // the file at a later flush, and cut off what this write added.
    // Should the cut itself fail, the result still tells the caller.
    cxr::port::dropBuffered(fp);
    if (before >= 0 && cxr::port::fileLength(fp) > before) {
        [[maybe_unused]] bool cut = cxr::port::truncateTo(fp, before);
    }
    std::clearerr(fp);
    return RESULT_FAILED;
}

dp_result_t cxrlog_writetofile(cxrlog_t *cxrlog, const cxr_buf_t *cxrbuf, uint32_t ninst) {
    if (cxrbuf->buflen > CXR_BUF_MAX) return RESULT_INVALID;
    unsigned char hdr[CXRLOG_HEADER_SIZE];
    putFrameHeader(hdr, ninst, cxrbuf->buflen);
    return cxr::detail::writeWhole(cxrlog->fp, {{hdr, sizeof hdr}, {cxrbuf->buf, cxrbuf->buflen}});
}

// The plain append adds the frame at the end of the file and never
// changes the bytes already there. It does not look for a last frame cut
// short: it cannot tell one from data it does not understand without
// reading the whole log, which would make every append (one per filed
// record in the splitter) cost as much as the log is long. The writers
// push each frame to the file in one piece and take back a short write,
// so they leave no cut frame themselves; the folding writer, which reads
// the log anyway, cuts off a cut tail it meets before writing behind it.
dp_result_t cxrlog_appendExceptionRecord(cxrlog_t *cxrlog, const cxr_buf_t *cxrbuf, uint32_t ninst) {
    if (cxrlog == nullptr || cxrbuf == nullptr || cxrbuf->buflen > CXR_BUF_MAX) return RESULT_INVALID;
    if (cxrlog->fp != nullptr) cxrlog_close(cxrlog);
    if (cxr::detail::openLog(cxrlog, "ab", CXRLOG_STATUS_WRITE) != RESULT_OK) return RESULT_NOT_AVAILABLE;
    return cxrlog_writetofile(cxrlog, cxrbuf, ninst);
}

int cxrlog_writetobuf(const cxr_buf_t *cxrbuf, uint32_t ninst, void *buf, int buflen) {
    if (cxrbuf == nullptr || buf == nullptr || buflen < 0) return -1;
    if (cxrbuf->buflen > CXR_BUF_MAX) return -1;
    uint32_t framelen = CXRLOG_HEADER_SIZE + cxrbuf->buflen;
    if (static_cast<uint32_t>(buflen) < framelen) return -1;
    auto *p = static_cast<unsigned char *>(buf);
    putFrameHeader(p, ninst, cxrbuf->buflen);
    if (cxrbuf->buflen != 0) std::memcpy(p + CXRLOG_HEADER_SIZE, cxrbuf->buf, cxrbuf->buflen);
    return static_cast<int>(framelen);
}

int cxrlog_readfrombuf(cxr_buf_t *cxrbuf, uint32_t *ninst, const void *buf, int buflen) {
    if (cxrbuf == nullptr || ninst == nullptr || buf == nullptr) return -1;
    if (static_cast<unsigned>(buflen) < CXRLOG_HEADER_SIZE) return -1;
    const auto *p = static_cast<const unsigned char *>(buf);
    FrameHeader h = getFrameHeader(p);
    *ninst = h.ninst;
    cxrbuf->buflen = h.buflen;
    // A negative room leaves no bytes for any payload.
    if (!frameHeaderValid(h) || static_cast<int64_t>(h.buflen) > int64_t{buflen} - CXRLOG_HEADER_SIZE) return -1;
    if (h.buflen != 0) std::memcpy(cxrbuf->buf, p + CXRLOG_HEADER_SIZE, h.buflen);
    return CXRLOG_HEADER_SIZE + static_cast<int>(h.buflen);
}
