/* Builds against the installed headers and library only. */
#include <cxr/cxr.h>
#include <cxr/cxrlog.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    const char digits[] = "123456789";
    char sig[10];
    if (dp_crc32(digits, 9) != 0xFC891918u) return 1;
    cxr_signature_toString(0x6516D4ACu, sig);
    if (strcmp(sig, "6516-D4AC") != 0) return 1;
    puts("downstream: ok");
    return 0;
}
