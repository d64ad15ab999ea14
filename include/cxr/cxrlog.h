/*
 * cxrlog.h - the crash log file: framed encoded records.
 *
 * A frame is a 12-byte header (tag 0x2316, instance count, payload length,
 * each 32-bit little-endian) followed by 0 to 512 payload bytes. A log is
 * frames back to back from byte 0. Compiles as C11 and as C++.
 */
#ifndef CXR_CXRLOG_H
#define CXR_CXRLOG_H

#include <stdint.h>
#include <stdio.h>

#include "cxr/cxr.h"
#include "cxr/cxr_export.h"
#include "cxr/dp_result.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CXR_LOG_TAG 0x2316u
#define CXRLOG_HEADER_SIZE 12

#define CXRLOG_STATUS_NONE 0  /* no stream open */
#define CXRLOG_STATUS_READ 1  /* last access was a read or a seek */
#define CXRLOG_STATUS_WRITE 2 /* last access was a write */

/** Fixed path fields hold 255 bytes: at most 254 characters. */
#define CXRLOG_PATH_MAX 255

/** The log handle; owned by the caller. */
typedef struct {
    char path[CXRLOG_PATH_MAX];
    FILE *fp;
    int status;
} cxrlog_t;

CXR_EXPORT dp_result_t cxrlog_Create(const char *logpath, cxrlog_t *cxrlog);
CXR_EXPORT void cxrlog_close(cxrlog_t *cxrlog);
CXR_EXPORT void cxrlog_delete(cxrlog_t *cxrlog);
CXR_EXPORT long cxrlog_getfsize(cxrlog_t *cxrlog);
CXR_EXPORT long cxrlog_tell(cxrlog_t *cxrlog);
CXR_EXPORT dp_result_t cxrlog_seek(cxrlog_t *cxrlog, long offset);
CXR_EXPORT dp_result_t cxrlog_readExceptionRecord(cxrlog_t *cxrlog, cxr_buf_t *cxrbuf, uint32_t *ninst);
CXR_EXPORT dp_result_t cxrlog_appendExceptionRecord(cxrlog_t *cxrlog, const cxr_buf_t *cxrbuf, uint32_t ninst);
CXR_EXPORT int cxrlog_readfrombuf(cxr_buf_t *cxrbuf, uint32_t *ninst, const void *buf, int buflen);
CXR_EXPORT int cxrlog_writetobuf(const cxr_buf_t *cxrbuf, uint32_t ninst, void *buf, int buflen);
CXR_EXPORT int getTempDir(char *name, int namelen);

/* Duplicate-folding writer and multi-frame append. */
CXR_EXPORT dp_result_t cxrlog_writeExceptionRecord(cxrlog_t *cxrlog, const cxr_buf_t *cxrbuf, uint32_t ninst,
                                                   unsigned long fmaxsize);
CXR_EXPORT dp_result_t cxrlog_appendMultExceptionRecords(cxrlog_t *cxrlog, const void *buf, uint32_t buflen,
                                                         unsigned long fmaxsize);

#ifdef __cplusplus
}
#endif

#endif /* CXR_CXRLOG_H */
