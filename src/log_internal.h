// Crash log helpers shared by the log file and the folding writer.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "cxr/cxrlog.h"

// Empties the handle (no stream, status 0) without closing anything.
void cxrlog_clear(cxrlog_t *cxrlog);
// Read one frame at the position of the handle's open stream.
dp_result_t cxrlog_readfromfile(cxrlog_t *cxrlog, cxr_buf_t *cxrbuf, uint32_t *ninst);
// Write one frame at the position of the handle's open stream.
dp_result_t cxrlog_writetofile(cxrlog_t *cxrlog, const cxr_buf_t *cxrbuf, uint32_t ninst);

// Opens the handle's path with mode and sets status; RESULT_NOT_AVAILABLE
// with the handle emptied when the file cannot be opened.
dp_result_t cxrlog_open(cxrlog_t *cxrlog, const char *mode, int status);

// One piece of bytes for cxrlog_writewhole.
struct cxrlog_piece_t {
    const void *data;
    std::size_t size;
};

// Writes the pieces, one write each, at the position of a stream open for
// writing, and pushes them to the file before returning, so that a full
// disk or a file-size limit shows in the result and not at a later flush.
// RESULT_OK when every byte reached the file, RESULT_FAILED otherwise; a
// failed write that made the file grow is cut back to the file's length
// before the write, so no frame is ever left cut short behind good ones.
dp_result_t cxrlog_writewhole(FILE *fp, std::initializer_list<cxrlog_piece_t> pieces);
