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
 *
 * Every function that returns a dp_result_t tests its pointer arguments
 * first and gives RESULT_INVALID, touching nothing, when one is missing.
 * Threads: apart from cxr_Create's guard (below), no function keeps state
 * between calls but what is passed to it (the CRC table is a constant),
 * so any function may run on any thread; a record, a buffer or a catalog
 * is used by one thread at a time (lookups in a catalog load its maps
 * into it).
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

/*
 * Decodes the first cxrbuf->buflen bytes of cxrbuf into cxr, which is
 * zeroed first (whatever it held is not released: pass a record that owns
 * nothing). RESULT_OK; RESULT_TRUNCATED when the stream ends inside a
 * field of a full 512-byte buffer (a record the encoder cut: what was read
 * is kept); RESULT_FAILED when it ends early in a shorter buffer, when
 * buflen is below 4 or over 512; RESULT_NO_MEMORY; RESULT_INVALID. After
 * any result but RESULT_INVALID the record may own malloc'd memory:
 * release it with cxr_Destroy, also after a failure.
 */
CXR_EXPORT dp_result_t cxr_readInputStream(cxr_t *cxr, const cxr_buf_t *cxrbuf);

/*
 * Encodes cxr into cxrbuf (buflen and the first buflen bytes of buf); cxr
 * is only read. RESULT_OK; RESULT_TRUNCATED when the record does not fit
 * in 512 bytes: the buffer then holds the stream cut behind the last
 * field that fit (a text is cut to fill the buffer); RESULT_INVALID.
 */
CXR_EXPORT dp_result_t cxr_writeOutputStream(const cxr_t *cxr, cxr_buf_t *cxrbuf);

/*
 * Frees (free) everything the record owns: texts, tables, info payloads
 * and the symbolized entries. The cxr_t itself stays the caller's; its
 * fields are left dangling, so zero it before using it again. NULL is
 * ignored.
 */
CXR_EXPORT void cxr_Destroy(cxr_t *cxr);

/*
 * The stack signature: CRC-32/BZIP2 over the (module checksum, offset)
 * pairs of the stack entries that name a module, so that every crash with
 * the same module-relative stack gets the same value. 0 for a missing
 * record, an empty stack or one over 64 entries, or an entry naming a
 * module outside mod.
 */
CXR_EXPORT uint32_t cxr_getSignature(const cxr_t *cxr);

/*
 * Writes the signature as "%04X-%04X" (9 characters and the terminator)
 * into buf, the caller's, of at least 10 bytes.
 */
CXR_EXPORT void cxr_signature_toString(uint32_t crc, char *buf);

/* ---------------------------------------------------------------- */
/* CRC-32 (CRC-32/BZIP2)                                             */
/* ---------------------------------------------------------------- */

/*
 * Feeds len bytes at buf into the CRC register crc and returns the
 * register, with neither complement: start at 0xFFFFFFFF and complement
 * the last result to get the CRC of several pieces.
 */
CXR_EXPORT uint32_t dp_crc32_inc(const void *buf, int len, uint32_t crc);

/* CRC-32/BZIP2 of the len bytes at buf ("123456789" gives 0xFC891918). */
CXR_EXPORT uint32_t dp_crc32(const void *buf, int len);

/*
 * CRC-32/BZIP2 of the bytes of the readable stream fp from its position
 * to its end; a read error ends the sum as the end does. The stream stays
 * the caller's, open where the reading stopped.
 */
CXR_EXPORT uint32_t dp_fil_crc32(FILE *fp);

/* ---------------------------------------------------------------- */
/* Construction and editing                                          */
/* ---------------------------------------------------------------- */

/*
 * Starts a record in cxr (zeroed first, nothing released) for a crash (ep,
 * the platform's exception context, which is only tested for NULL) or a
 * failed assertion (assertln, with assertfile and asserttxt when given:
 * code CXR_CODE_ASSERT), with the application parameters cxrapp and the
 * system description when given (an empty one is left out). The texts are
 * copied (malloc): the arguments stay the caller's, the copies belong to
 * the record (cxr_Destroy). RESULT_OK; RESULT_INVALID when cxr is missing
 * or neither ep nor assertln is given (cxr untouched); RESULT_NO_MEMORY
 * with the record partly filled. A construction that starts while another
 * one on the same thread has not finished (a fault inside the crash
 * handler), and every one after a RESULT_NO_MEMORY in the process (on
 * any thread), gives RESULT_OK with a bare CXR_CODE_HANDLER_FAULT record.
 */
CXR_EXPORT dp_result_t cxr_Create(cxr_t *cxr, void *ep, const cxr_appParam_t *cxrapp, const char *systemDesc,
                                  const int *assertln, const char *assertfile, const char *asserttxt);

/*
 * Appends a CXR_INFO_COMMENT item holding a copy (malloc, the record's) of
 * comment behind the record's items. RESULT_OK; RESULT_NO_MEMORY with the
 * record's items as they were; RESULT_INVALID.
 */
CXR_EXPORT dp_result_t cxr_addComment(cxr_t *cxr, const char *comment);

/* Frees the system description and sets it to NULL. RESULT_OK; RESULT_INVALID. */
CXR_EXPORT dp_result_t cxr_stripSysDesc(cxr_t *cxr);

/*
 * Removes (and frees) every info item whose id is one of the nids ids at
 * stripIds; the kept items keep their order. RESULT_OK; RESULT_INVALID
 * when nids is 0 or a pointer is missing; RESULT_NO_MEMORY when the array
 * could not shrink: the items are removed all the same and ninfo counts
 * the kept ones.
 */
CXR_EXPORT dp_result_t cxr_stripInfoId(cxr_t *cxr, unsigned nids, const uint32_t *stripIds);

/* Sets the exception address (retaddr) to 0. RESULT_OK; RESULT_INVALID. */
CXR_EXPORT dp_result_t cxr_stripExceptionAddress(cxr_t *cxr);

/* ---------------------------------------------------------------- */
/* Exception names and the text report                               */
/* ---------------------------------------------------------------- */

/*
 * Writes the name of the exception code retcode in a few English words,
 * terminated, into desc, the caller's, of at least 33 bytes; a code
 * without a name gets a text with its eight hex digits. Cannot fail.
 */
CXR_EXPORT void codetostring(int retcode, char *desc);

/*
 * Renders cxr (only read) as a text report into cxrDesc, the caller's
 * buffer of *len bytes: as much as fits, always terminated. On return *len
 * holds the bytes stored, terminator included. Returns the length of the
 * whole report plus one (the size that holds all of it: a result above
 * the stored *len means the report was cut), or 0, with nothing written,
 * when a pointer is missing, *len is 0 or memory ran out.
 */
CXR_EXPORT int cxr_toString(const cxr_t *cxr, char *cxrDesc, unsigned int *len);

/* ---------------------------------------------------------------- */
/* Symbolization and the map catalog                                 */
/* ---------------------------------------------------------------- */

/*
 * Resolves every stack entry of cxr against the catalog into cxr->modfunc
 * (nstk entries, replacing any it held; owned by the record, released by
 * cxr_Destroy): a function name and offset, or a placeholder text. Loads
 * the maps it needs into the catalog (a cache file found unreadable is
 * removed). RESULT_OK; RESULT_NOT_AVAILABLE for a record without stack or
 * modules; RESULT_INVALID for a missing pointer or a count without its
 * table; RESULT_NO_MEMORY, with the entries filled so far kept.
 */
CXR_EXPORT dp_result_t cxr_getAllInfo(cxr_t *cxr, cxr_mapcat_t *cxrmapcat);

/*
 * Reads the catalog file at catpath (a regular file only) into cxrmapcat,
 * which must hold nothing yet (what it holds is not released); the maps
 * are loaded later, when a lookup needs them. On RESULT_OK the catalog
 * owns its maps until cxr_mapcat_Destroy. RESULT_FAILED when the file
 * cannot be opened; RESULT_INVALID for a missing pointer, a path over 254
 * characters or a file that changed while it was read; RESULT_NO_MEMORY.
 * On a failure the catalog holds nothing.
 */
CXR_EXPORT dp_result_t cxr_mapcat_Create(cxr_mapcat_t *cxrmapcat, const char *catpath);

/*
 * Index in cxrmapcat->map of the first map for the module's checksum,
 * loaded on first use (from its cache file, else its map text); -1 when
 * there is none, it cannot be loaded or a pointer is missing.
 */
CXR_EXPORT int cxr_map_Find(cxr_mapcat_t *cxrmapcat, const cxr_modfile_t *cxrmodfile);

/*
 * Writes a cache file beside every map that was parsed from its text and
 * has none yet, then frees everything the catalog owns and leaves it
 * empty; the cxr_mapcat_t itself stays the caller's. NULL is ignored.
 */
CXR_EXPORT void cxr_mapcat_Destroy(cxr_mapcat_t *cxrmapcat);

#ifdef __cplusplus
}
#endif

#endif /* CXR_CXR_H */
