// Crash log helpers shared by the log file and the folding writer.
#pragma once

#include "cxr/cxrlog.h"

// Empties the handle (no stream, status 0) without closing anything.
void cxrlog_clear(cxrlog_t *cxrlog);
// Read one frame at the position of the handle's open stream.
dp_result_t cxrlog_readfromfile(cxrlog_t *cxrlog, cxr_buf_t *cxrbuf, uint32_t *ninst);
// Write one frame at the position of the handle's open stream.
dp_result_t cxrlog_writetofile(cxrlog_t *cxrlog, const cxr_buf_t *cxrbuf, uint32_t ninst);
