// The duplicate-folding log writer: a record already in the log has its
// instance count raised in place instead of being stored twice; a log past
// its size limit, or one that cannot be read through, starts again empty.
// Also the append of frames packed in memory.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "log/log_internal.h"
#include "util/file_port.h"

namespace {

enum class ScanResult { Match, NoMatch, Failed };

// Scans the log from its start for a frame whose payload is the size
// bytes of buf. On a match the stream stands at the first byte of the
// first matching frame and *stored holds its count; with no match the
// stream stands at the end of the file. A last frame cut short is cut off
// the file, so that the frame written next follows the last good one and
// readers reach it. Holds one frame at a time and allocates nothing.
ScanResult checkDupException(const unsigned char *buf, uint32_t size, unsigned long fsize, cxrlog_t *cxrlog,
                             uint32_t *stored) {
    FILE *fp = cxrlog->fp;
    if (std::fseek(fp, 0, SEEK_SET) != 0) return ScanResult::Failed;

    cxr_buf_t scratch;
    uint32_t count = 0;
    for (;;) {
        long fpos = std::ftell(fp);
        if (fpos < 0 || static_cast<unsigned long>(fpos) >= fsize) break;
        fpos_t fptr;
        if (std::fgetpos(fp, &fptr) != 0) return ScanResult::Failed;

        dp_result_t r = cxrlog_readfromfile(cxrlog, &scratch, &count);
        if (r == RESULT_NOT_AVAILABLE) {
            // The file ends inside the frame at fpos.
            if (!cxr::detail::cutTornTail(fp, fpos)) return ScanResult::Failed;
            break;
        }
        if (r != RESULT_OK) return ScanResult::Failed;
        if (scratch.buflen == size && std::memcmp(scratch.buf, buf, size) == 0) {
            if (std::fsetpos(fp, &fptr) != 0) return ScanResult::Failed;
            *stored = count;
            return ScanResult::Match;
        }
    }
    if (std::fseek(fp, 0, SEEK_END) != 0) return ScanResult::Failed;
    return ScanResult::NoMatch;
}

// Empties the log; the next frame goes to byte 0.
dp_result_t startEmpty(cxrlog_t *cxrlog) {
    cxrlog_close(cxrlog);
    return cxr::detail::openLog(cxrlog, "w+b", CXRLOG_STATUS_WRITE);
}

// Makes sure the log is open for reading and updating, applies the size
// limit and scans for the record: *ninst gets the count of the matching
// frame (0 when there is none) and the stream stands where the frame is
// to be written.
dp_result_t initExceptionFileStream(cxrlog_t *cxrlog, const cxr_buf_t *cxrbuf, uint32_t *ninst,
                                    unsigned long fmaxsize) {
    *ninst = 0;
    // A stream left open by a plain append cannot be read; put it down
    // (the file stays as it is) and open the log for updating instead.
    if (cxrlog->fp != nullptr && !cxr::port::openForUpdate(cxrlog->fp)) cxrlog_close(cxrlog);
    // No log yet: a new one, with the frame at byte 0.
    if (cxrlog->fp == nullptr && cxr::detail::openLog(cxrlog, "r+b", CXRLOG_STATUS_WRITE) != RESULT_OK)
        return cxr::detail::openLog(cxrlog, "w+b", CXRLOG_STATUS_WRITE);

    FILE *fp = cxrlog->fp;
    if (std::fseek(fp, 0, SEEK_END) != 0) return startEmpty(cxrlog);
    long fsize = std::ftell(fp);
    if (fsize < 0 || static_cast<unsigned long>(fsize) > fmaxsize) return startEmpty(cxrlog);

    switch (checkDupException(cxrbuf->buf, cxrbuf->buflen, static_cast<unsigned long>(fsize), cxrlog, ninst)) {
        case ScanResult::Match:
        case ScanResult::NoMatch:
            return RESULT_OK;
        case ScanResult::Failed:
            break;
    }
    return startEmpty(cxrlog);
}

}  // namespace

dp_result_t cxrlog_writeExceptionRecord(cxrlog_t *cxrlog, const cxr_buf_t *cxrbuf, uint32_t ninst,
                                        unsigned long fmaxsize) {
    if (cxrlog == nullptr || cxrbuf == nullptr || cxrbuf->buflen > CXR_BUF_MAX) return RESULT_INVALID;
    // A write after a read through the same handle begins a new log.
    if (cxrlog->status == CXRLOG_STATUS_READ) cxrlog_delete(cxrlog);

    uint32_t file_ninst = 0;
    dp_result_t r = initExceptionFileStream(cxrlog, cxrbuf, &file_ninst, fmaxsize);
    if (r != RESULT_OK) return r;
    file_ninst += ninst;  // wraps modulo 2^32
    cxrlog->status = CXRLOG_STATUS_WRITE;
    return cxrlog_writetofile(cxrlog, cxrbuf, file_ninst);
}

dp_result_t cxrlog_appendMultExceptionRecords(cxrlog_t *cxrlog, const void *buf, uint32_t buflen,
                                              unsigned long fmaxsize) {
    if (cxrlog == nullptr || buf == nullptr || buflen > fmaxsize) return RESULT_INVALID;
    if (cxrlog->status == CXRLOG_STATUS_READ) cxrlog_delete(cxrlog);
    if (cxrlog->fp == nullptr && cxr::detail::openLog(cxrlog, "ab", CXRLOG_STATUS_WRITE) != RESULT_OK)
        return RESULT_NOT_AVAILABLE;
    cxrlog->status = CXRLOG_STATUS_WRITE;
    // A folding write may have left the stream inside the log, right
    // behind a frame it rewrote in place: the bytes go to the end.
    if (std::fseek(cxrlog->fp, 0, SEEK_END) != 0) return RESULT_FAILED;
    return cxr::detail::writeWhole(cxrlog->fp, {{buf, buflen}});
}
