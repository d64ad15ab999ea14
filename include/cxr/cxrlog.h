/*
 * cxrlog.h - the crash log file: framed encoded records.
 *
 * A frame is a 12-byte header (tag 0x2316, instance count, payload length,
 * each 32-bit little-endian) followed by 0 to 512 payload bytes. A log is
 * frames back to back from byte 0. Compiles as C11 and as C++.
 *
 * A handle names one log file and holds at most one open stream on it,
 * which stays open across calls until cxrlog_close or an operation that
 * closes it. Its fields are the library's: callers may read them (fp, to
 * sync what a writer wrote, say) but never set them; cxrlog_attach gives
 * a handle a stream the caller opened. No function prints anything or
 * allocates memory for the caller.
 *
 * Threads and processes: nothing is locked. A handle serves one thread
 * at a time; handles on different files may be used on different
 * threads. A reader and a writer of one file, in two handles or two
 * processes, see each other's frames once they reached the file (at the
 * latest when the writer's handle is closed).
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

/** The log handle: the caller's memory (stack or its own data), never allocated here. */
typedef struct {
    char path[CXRLOG_PATH_MAX]; /* the log file, terminated */
    FILE *fp;                   /* the open stream, or NULL */
    int status;                 /* CXRLOG_STATUS_*: a stream is open exactly when not NONE */
} cxrlog_t;

/*
 * Sets up the handle for the log at logpath (copied into path; an empty
 * one names /var/tmp/kelplog.bin) with no stream. Opens, creates and tests
 * no file, and closes nothing: close a handle in use first. RESULT_OK;
 * RESULT_INVALID for a missing pointer or a path over 254 characters
 * (the handle untouched).
 */
CXR_EXPORT dp_result_t cxrlog_Create(const char *logpath, cxrlog_t *cxrlog);

/*
 * Gives the handle fp, a stream the caller opened for reading on the log
 * (a descriptor comes through fdopen), positioned at offset, status
 * CXRLOG_STATUS_READ: the next read takes the frame at offset. A stream
 * the handle held before is closed (its file stays as it is), unless it is
 * fp itself. On RESULT_OK the handle owns fp: cxrlog_close, or an
 * operation that closes the stream (a write, a failed seek from position
 * 0), fcloses it; path is unchanged, so cxrlog_getfsize measures the file
 * at path and a stream opened later is opened on path. RESULT_INVALID
 * when a pointer is missing or fp cannot be sought to offset (a negative
 * one): the handle is then untouched and fp stays the caller's.
 */
CXR_EXPORT dp_result_t cxrlog_attach(cxrlog_t *cxrlog, FILE *fp, long offset);

/*
 * Closes the handle's stream, if one is open, and leaves the handle with
 * none (status CXRLOG_STATUS_NONE); path stays, so the handle can be used
 * again and a read then starts at byte 0. The handle is required.
 */
CXR_EXPORT void cxrlog_close(cxrlog_t *cxrlog);

/*
 * cxrlog_close, then removes the file at path; a missing file is no
 * error (the removal's result is ignored). The handle is required.
 */
CXR_EXPORT void cxrlog_delete(cxrlog_t *cxrlog);

/*
 * Length in bytes of the regular file at path, measured through a stream
 * of its own: the handle's stream is not touched, and bytes its buffer
 * still holds are not counted. 0 when the file cannot be opened (a
 * missing log is empty), -1 when its end cannot be sought. The handle is
 * required.
 */
CXR_EXPORT long cxrlog_getfsize(cxrlog_t *cxrlog);

/*
 * Position of the handle's stream (behind the last frame read), or -1
 * when cxrlog is missing or holds no stream.
 */
CXR_EXPORT long cxrlog_tell(cxrlog_t *cxrlog);

/*
 * Positions the handle for reading at offset once a valid frame header
 * lies there; a write stream is closed first, and with no stream path is
 * opened ("rb", a regular file only). RESULT_OK, the stream at offset;
 * RESULT_NOT_AVAILABLE when path cannot be opened (no stream), or offset
 * is at or past the end (the stream left where the read stopped);
 * RESULT_INVALID when cxrlog is missing or offset cannot be sought to;
 * RESULT_FAILED for no valid header there (a wrong tag, a length over 512)
 * or a read error. After RESULT_INVALID or RESULT_FAILED a stream that
 * stood at a nonzero position is put back there; one that stood at 0, or
 * that this call opened, is closed.
 */
CXR_EXPORT dp_result_t cxrlog_seek(cxrlog_t *cxrlog, long offset);

/*
 * Reads the next frame into cxrbuf (buflen and payload) and its instance
 * count into *ninst. After a write, or with no stream, path is opened
 * ("rb", a regular file only) and reading starts at byte 0. RESULT_OK,
 * the stream at the next frame; RESULT_NOT_AVAILABLE at the end of the
 * log, also inside a last frame cut short, or when path cannot be opened;
 * RESULT_FAILED for a wrong tag or a length over 512 before the end, or a
 * read error; RESULT_INVALID. The stream stays where the read stopped;
 * the count and length of a refused header are stored all the same.
 */
CXR_EXPORT dp_result_t cxrlog_readExceptionRecord(cxrlog_t *cxrlog, cxr_buf_t *cxrbuf, uint32_t *ninst);

/*
 * Appends one frame (cxrbuf's payload, count ninst) at the end of the file
 * at path, created when missing: any stream the handle holds is closed
 * (the file kept, also after a read) and path opened "ab". The frame
 * reaches the file before the call returns, whole or not at all: a short
 * write is cut back off. RESULT_OK; RESULT_NOT_AVAILABLE when path cannot
 * be opened; RESULT_FAILED for a failed write (a full disk, a size
 * limit); RESULT_INVALID for a missing pointer or a payload over 512
 * bytes. The stream stays open (status CXRLOG_STATUS_WRITE).
 */
CXR_EXPORT dp_result_t cxrlog_appendExceptionRecord(cxrlog_t *cxrlog, const cxr_buf_t *cxrbuf, uint32_t ninst);

/*
 * Unpacks the frame at the start of the buflen bytes at buf into cxrbuf
 * and *ninst. Returns the bytes it took (12 + the payload length: where
 * the next packed frame starts), or -1 for a missing pointer, fewer than
 * 12 bytes, a wrong tag, a length over 512 or one running past buflen.
 * The count and length of a refused header are stored all the same.
 */
CXR_EXPORT int cxrlog_readfrombuf(cxr_buf_t *cxrbuf, uint32_t *ninst, const void *buf, int buflen);

/*
 * Packs one frame (cxrbuf's payload, count ninst) at the start of buf,
 * the caller's, of buflen bytes. Returns its size (12 + cxrbuf->buflen),
 * or -1, with nothing written, for a missing pointer, a payload over 512
 * bytes or too little room.
 */
CXR_EXPORT int cxrlog_writetobuf(const cxr_buf_t *cxrbuf, uint32_t ninst, void *buf, int buflen);

/*
 * Writes the temporary directory "/var/tmp/" (10 bytes with its
 * terminator) into name, the caller's, of namelen bytes. Returns 1, or 0
 * with nothing written when name is missing or namelen is below 10.
 */
CXR_EXPORT int getTempDir(char *name, int namelen);

/*
 * The duplicate-folding writer: when a frame with the same payload
 * (length and bytes) is already in the log, its count is raised by ninst
 * in place (modulo 2^32); otherwise the frame is appended. A log longer
 * than fmaxsize bytes, or one that cannot be read through, is emptied
 * first; a last frame cut short is cut off. A write after a read through
 * the same handle removes the log first. The stream stays open (status
 * CXRLOG_STATUS_WRITE) for the next write. RESULT_OK; RESULT_NOT_AVAILABLE
 * when path cannot be opened or created; RESULT_FAILED for a failed write
 * (taken back as cxrlog_appendExceptionRecord does); RESULT_INVALID for a
 * missing pointer or a payload over 512 bytes.
 */
CXR_EXPORT dp_result_t cxrlog_writeExceptionRecord(cxrlog_t *cxrlog, const cxr_buf_t *cxrbuf, uint32_t ninst,
                                                   unsigned long fmaxsize);

/*
 * Writes the buflen bytes at buf (whole frames packed with
 * cxrlog_writetobuf; not examined, nothing folded) at the end of the log
 * in one piece, opening path "ab" when the handle holds no stream. A
 * write after a read through the same handle removes the log first.
 * RESULT_OK, the stream left open; RESULT_NOT_AVAILABLE when path cannot
 * be opened; RESULT_FAILED for a failed write, taken back whole;
 * RESULT_INVALID for a missing pointer or buflen over fmaxsize.
 */
CXR_EXPORT dp_result_t cxrlog_appendMultExceptionRecords(cxrlog_t *cxrlog, const void *buf, uint32_t buflen,
                                                         unsigned long fmaxsize);

#ifdef __cplusplus
}
#endif

#endif /* CXR_CXRLOG_H */
