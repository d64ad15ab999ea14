/* The public headers compile as C11 and the library links from C. */
#include <cxr/cxr.h>
#include <cxr/cxrlog.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    cxr_t rec;
    cxr_buf_t buf;
    cxrlog_t log;
    char sig[10];
    const char digits[] = "123456789";
    memset(&rec, 0, sizeof rec);
    buf.buflen = 0;

    if (dp_crc32(digits, 9) != 0xFC891918u) return 1;
    cxr_signature_toString(cxr_getSignature(&rec), sig);
    if (strcmp(sig, "0000-0000") != 0) return 1;
    if (cxr_readInputStream(&rec, &buf) != RESULT_FAILED) return 1;
    cxr_Destroy(&rec);
    if (cxrlog_Create("", &log) != RESULT_OK) return 1;
    if (strcmp(log.path, "/var/tmp/kelplog.bin") != 0) return 1;
    if (cxrlog_tell(&log) != -1) return 1;
    /* A stream of the caller's, given to the handle, which closes it. */
    FILE *fp = tmpfile();
    if (fp == NULL || fputs("0123", fp) == EOF) return 1;
    if (cxrlog_attach(&log, fp, 2) != RESULT_OK || cxrlog_tell(&log) != 2) return 1;
    cxrlog_close(&log);
    if (cxrlog_tell(&log) != -1) return 1;
    puts("c api: ok");
    return 0;
}
