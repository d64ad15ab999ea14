/* Result codes shared by every function of the crash-record library. */
#ifndef CXR_DP_RESULT_H
#define CXR_DP_RESULT_H

#ifdef __cplusplus
extern "C" {
#endif

/** A signed result code; the numbers are part of the interface. */
typedef int dp_result_t;

#define RESULT_OK 0            /* done */
#define RESULT_NO_MEMORY 1     /* an allocation or a copy failed */
#define RESULT_NOT_AVAILABLE 2 /* cannot open, end of data, nothing to work on */
#define RESULT_TRUNCATED 3     /* the record does not fit the 512-byte buffer */
#define RESULT_INVALID 5       /* a missing argument or unusable input */
#define RESULT_EXISTS 7        /* the target already exists */
#define RESULT_FAILED 8        /* a read or write failed, or data is malformed */

#ifdef __cplusplus
}
#endif

#endif /* CXR_DP_RESULT_H */
