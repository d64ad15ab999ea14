// log: crash log files, frames back to back. The frame format (frame.cpp,
// the one owner of the 12-byte header's layout and validity); the log
// handle with reading, seeking, plain append and frames packed in memory
// (log_file.cpp); the duplicate-folding writer and the multi-frame append
// (folding_writer.cpp); and the cut of a log left ending in the first
// bytes of a frame (torn_tail.cpp). Frames carry record streams as opaque
// payloads: nothing here decodes a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "cxr/cxrlog.h"

namespace cxr::detail {

// ---- the frame format (frame.cpp) -----------------------------------------

struct FrameHeader {
    uint32_t tag;
    uint32_t ninst;   // instance count
    uint32_t buflen;  // payload bytes behind the header
};

// Writes the header of a frame with ninst and buflen at p
// (CXRLOG_HEADER_SIZE bytes).
void putFrameHeader(unsigned char *p, uint32_t ninst, uint32_t buflen);
// Reads the header at p (CXRLOG_HEADER_SIZE bytes), valid or not.
FrameHeader getFrameHeader(const unsigned char *p);
// A frame starts here: the tag, and a payload length of at most 512.
bool frameHeaderValid(const FrameHeader &h);

// ---- a torn last frame (torn_tail.cpp) -----------------------------------

// Cuts off the end of the file under fp (open for writing) from wholeEnd,
// the end of its last whole frame, when the file is longer: the first
// bytes of a frame that a kill or a power loss cut short. False when the
// cut failed. The folding writer cuts through it while it scans (the
// programs' repair, cxr::repairTornTail, cuts its own open descriptor).
bool cutTornTail(std::FILE *fp, long wholeEnd);

}  // namespace cxr::detail

// ---- the log handle (log_file.cpp) ----------------------------------------

// Empties the handle (no stream, status 0) without closing anything.
void cxrlog_clear(cxrlog_t *cxrlog);
// Read one frame at the position of the handle's open stream.
dp_result_t cxrlog_readfromfile(cxrlog_t *cxrlog, cxr_buf_t *cxrbuf, uint32_t *ninst);
// Write one frame at the position of the handle's open stream.
dp_result_t cxrlog_writetofile(cxrlog_t *cxrlog, const cxr_buf_t *cxrbuf, uint32_t ninst);

namespace cxr::detail {

// Opens the handle's path with mode and sets status; RESULT_NOT_AVAILABLE
// with the handle emptied when the file cannot be opened.
dp_result_t openLog(cxrlog_t *cxrlog, const char *mode, int status);

// One piece of bytes for writeWhole.
struct WritePiece {
    const void *data;
    std::size_t size;
};

// Writes the pieces, one write each, at the position of a stream open for
// writing, and pushes them to the file before returning, so that a full
// disk or a file-size limit shows in the result and not at a later flush.
// RESULT_OK when every byte reached the file, RESULT_FAILED otherwise; a
// failed write that made the file grow is cut back to the file's length
// before the write, so no frame is ever left cut short behind good ones.
// The bytes reach the file, not the disk: making them survive a power
// loss (cxr::port::syncData) is the caller's choice.
dp_result_t writeWhole(FILE *fp, std::initializer_list<WritePiece> pieces);

}  // namespace cxr::detail
