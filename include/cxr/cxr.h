/*
 * cxr.h - the crash record library.
 *
 * The crash record in memory and its 512-byte stream form, the stack
 * signature and CRC-32 utilities, construction and editing of records,
 * exception names, the text report, stack symbolization, and the map
 * symbol tables (function lists, linker map reader, map catalog) that
 * symbolization reads directly.
 *
 * Compiles as C11 and as C++; every name has C linkage. Memory that a
 * record owns, and strings handed back to callers, come from malloc and
 * are released with free (cxr_Destroy does it for a record).
 *
 * The names of the public API (cxr_*, cxrlog_*, the struct and result
 * names) are kept as they are for compatibility with existing callers
 * and stored files; the library's internal functions never use these
 * prefixes, so a name with one is always part of the public API.
 */
#ifndef CXR_CXR_H
#define CXR_CXR_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "cxr/cxr_export.h"
#include "cxr/dp_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- */
/* Record codes and info ids                                         */
/* ---------------------------------------------------------------- */

#define CXR_CODE_ACCESS_VIOLATION 0xC0000005u
#define CXR_CODE_HANDLER_FAULT 0xE0000001u
#define CXR_CODE_ASSERT 0xE0000002u

#define CXR_INFO_ACCESS_TYPE 1u
#define CXR_INFO_REGISTERS 2u
#define CXR_INFO_CODE_BYTES 3u
#define CXR_INFO_COMMENT 4u

/** Bytes in an encoded record buffer. */
#define CXR_BUF_MAX 512

/* ---------------------------------------------------------------- */
/* The crash record                                                  */
/* ---------------------------------------------------------------- */

/** One call stack entry. */
typedef struct {
    uint32_t mod_index;   /* 1-based index into mod; 0 = no module */
    uint32_t offset_addr; /* offset in its module, or the absolute address */
} cxr_stack_entry_t;

/** One module. */
typedef struct {
    uint32_t crc; /* checksum identifying the module build */
    char *name;   /* owned, or NULL */
} cxr_modfile_t;

/** Application parameters; sessionType 0 means none. */
typedef struct {
    uint16_t sessionType;
    uint16_t platform;
    uint16_t language;
    uint16_t major_version;
    uint16_t minor_version;
} cxr_appParam_t;

/** One symbolized stack entry (filled by cxr_getAllInfo). */
typedef struct {
    char *name;           /* owned: function name or a placeholder text */
    uint32_t offset_addr; /* offset of the address in the function */
    uint32_t load_addr;   /* the address as the module's map reads it */
    char *mappath;        /* owned: directory of the map, or "(unknown)" */
} cxr_modfunc_t;

/** One extra item; the payload type depends on id. */
typedef struct {
    uint32_t id;
    void *data; /* owned payload, or NULL */
} cxr_info_t;

/** x86 register context (payload of CXR_INFO_REGISTERS). */
typedef struct {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp, eip, esp;
    uint32_t segCs, segSs, segDs, segEs, segFs, segGs;
    uint32_t contextFlags;
    uint32_t access_addr; /* only meaningful for access violations */
} cxr_WIN32info_t;

/** The crash record. A record zero in every field is a valid empty record. */
typedef struct {
    uint32_t retcode;
    uint32_t retflag;
    uint32_t retaddr;
    uint32_t assertln;
    char *assertfile;
    char *asserttxt;
    uint32_t nstk;
    cxr_stack_entry_t *stk;
    uint32_t nmod;
    cxr_modfile_t *mod;
    char *systemDesc;
    cxr_appParam_t app;
    cxr_modfunc_t *modfunc; /* nstk entries parallel to stk, or NULL */
    uint32_t ninfo;
    cxr_info_t *info;
} cxr_t;

/** An encoded record: the first buflen bytes of buf hold its stream form. */
typedef struct {
    uint32_t buflen;
    unsigned char buf[CXR_BUF_MAX];
} cxr_buf_t;

/* ---------------------------------------------------------------- */
/* Map symbol tables                                                 */
/* ---------------------------------------------------------------- */

#define CXR_MAP_TAG 0x7865u

/** One function of a map's list, highest start address first. */
typedef struct cxr_map_func_s {
    char *name;          /* owned; NULL when the copy failed */
    uint32_t start_addr; /* relative to the preferred load address */
    struct cxr_map_func_s *next;
} cxr_map_func_t;

/* Lookup index over a map's list; its layout is private to the library. */
struct cxr_map_slot_s;

/** One module's map. */
typedef struct {
    uint32_t crc;              /* module checksum */
    uint32_t load_addr;        /* preferred load address */
    char *path;                /* linker map text file (owned by the catalog) */
    char *reldir;              /* map directory relative to the catalog */
    cxr_map_func_t *firstfunc; /* highest start address; NULL when empty */
    cxr_map_func_t *lastfunc;  /* lowest start address; NULL when empty */
    /*
     * Private to the library; zero in a new map, never set by callers.
     * A sorted index over the list for lookups in logarithmic time,
     * built when the list is filled and released with it.
     */
    struct cxr_map_slot_s *funcindex;
    size_t nfuncindex;
} cxr_map_t;

/** The map catalog: module checksums to linker map files. */
typedef struct {
    uint32_t nmap;
    cxr_map_t *map;
} cxr_mapcat_t;

/* ---------------------------------------------------------------- */
/* Stream form, release, signature                                   */
/* ---------------------------------------------------------------- */

/** Decode cxrbuf into cxr (zeroed first). */
CXR_EXPORT dp_result_t cxr_readInputStream(cxr_t *cxr, const cxr_buf_t *cxrbuf);

/** Encode cxr into cxrbuf; cuts what does not fit (RESULT_TRUNCATED). */
CXR_EXPORT dp_result_t cxr_writeOutputStream(const cxr_t *cxr, cxr_buf_t *cxrbuf);

/** Release everything the record owns. NULL is ignored. */
CXR_EXPORT void cxr_Destroy(cxr_t *cxr);

/** CRC-32 over the (module checksum, offset) pairs of the stack; 0 = none. */
CXR_EXPORT uint32_t cxr_getSignature(const cxr_t *cxr);

/** Format a signature as "%04X-%04X" into buf (at least 10 bytes). */
CXR_EXPORT void cxr_signature_toString(uint32_t crc, char *buf);

/* ---------------------------------------------------------------- */
/* CRC-32 (CRC-32/BZIP2)                                             */
/* ---------------------------------------------------------------- */

/** Feed len bytes into the register crc (no complements). */
CXR_EXPORT uint32_t dp_crc32_inc(const void *buf, int len, uint32_t crc);

/** CRC-32/BZIP2 of len bytes. */
CXR_EXPORT uint32_t dp_crc32(const void *buf, int len);

/** CRC-32/BZIP2 of the remaining bytes of a readable stream. */
CXR_EXPORT uint32_t dp_fil_crc32(FILE *fp);

/* ---------------------------------------------------------------- */
/* Construction and editing                                          */
/* ---------------------------------------------------------------- */

CXR_EXPORT dp_result_t cxr_Create(cxr_t *cxr, void *ep, const cxr_appParam_t *cxrapp, const char *systemDesc,
                                  const int *assertln, const char *assertfile, const char *asserttxt);
CXR_EXPORT dp_result_t cxr_addComment(cxr_t *cxr, const char *comment);
CXR_EXPORT dp_result_t cxr_stripSysDesc(cxr_t *cxr);
CXR_EXPORT dp_result_t cxr_stripInfoId(cxr_t *cxr, unsigned nids, const uint32_t *stripIds);
CXR_EXPORT dp_result_t cxr_stripExceptionAddress(cxr_t *cxr);

/* ---------------------------------------------------------------- */
/* Exception names and the text report                               */
/* ---------------------------------------------------------------- */

/** Name an exception code into desc (at least 33 bytes). */
CXR_EXPORT void codetostring(int retcode, char *desc);

/**
 * Render cxr as a text report into cxrDesc. *len holds the buffer size on
 * entry and the bytes stored (terminator included) on return. Returns the
 * full report length plus one, or 0 when nothing was done.
 */
CXR_EXPORT int cxr_toString(const cxr_t *cxr, char *cxrDesc, unsigned int *len);

/* ---------------------------------------------------------------- */
/* Symbolization and the map catalog                                 */
/* ---------------------------------------------------------------- */

/** Resolve every stack entry of cxr against the catalog into cxr->modfunc. */
CXR_EXPORT dp_result_t cxr_getAllInfo(cxr_t *cxr, cxr_mapcat_t *cxrmapcat);

/** Read a catalog file into cxrmapcat (which must hold nothing yet). */
CXR_EXPORT dp_result_t cxr_mapcat_Create(cxr_mapcat_t *cxrmapcat, const char *catpath);

/** Index of the (loaded) map for a module's checksum, or -1. */
CXR_EXPORT int cxr_map_Find(cxr_mapcat_t *cxrmapcat, const cxr_modfile_t *cxrmodfile);

/** Release the catalog, writing cache files for maps parsed from text. */
CXR_EXPORT void cxr_mapcat_Destroy(cxr_mapcat_t *cxrmapcat);

#ifdef __cplusplus
}
#endif

#endif /* CXR_CXR_H */
