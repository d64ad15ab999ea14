// Decoding of a record's stream form (release: ownership.cpp).
//
// The stream is untrusted: it comes from crash logs written by clients we
// do not control. Every read checks the bytes that remain first, and every
// table count is checked against those bytes before its table is
// allocated, so a hostile 512-byte buffer can make the decoder allocate
// no more than a few kilobytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cxr/cxr.h"
#include "util/alloc.h"
#include "util/byte_cursor.h"

namespace {

using cxr::detail::getBytes;
using cxr::detail::le16Get;
using cxr::detail::le32Get;

using Cursor = const unsigned char *;

// Bytes left between the cursor and the end; 0 when the cursor lies at or
// beyond the end.
std::size_t remaining(Cursor cur, Cursor end) { return cur < end ? static_cast<std::size_t>(end - cur) : 0; }

// Copies lendat bytes from the cursor to dat and advances the cursor;
// -1 (nothing copied) when fewer than lendat bytes remain.
int getStream(Cursor *bp, void *dat, std::size_t lendat, Cursor end) {
    if (*bp > end || remaining(*bp, end) < lendat) return -1;
    getBytes(bp, dat, lendat);
    return 0;
}

int getU32(Cursor *bp, uint32_t *v, Cursor end) {
    unsigned char b[4];
    if (getStream(bp, b, sizeof b, end) != 0) return -1;
    *v = le32Get(b);
    return 0;
}

int getU16(Cursor *bp, uint16_t *v, Cursor end) {
    unsigned char b[2];
    if (getStream(bp, b, sizeof b, end) != 0) return -1;
    *v = le16Get(b);
    return 0;
}

// Reads a length-prefixed text into a fresh NUL-terminated copy. A length
// of 0 leaves *dest as it is. Returns 0, -1 when the stream ends inside
// the text, or RESULT_NO_MEMORY when the copy cannot be allocated.
int getCharStream(Cursor *bp, char **dest, Cursor end) {
    uint32_t n = 0;
    if (getU32(bp, &n, end) != 0) return -1;
    if (n > remaining(*bp, end)) return -1;
    if (n == 0) return 0;
    char *text = cxr::detail::xstrndup(reinterpret_cast<const char *>(*bp), n);
    if (text == nullptr) return RESULT_NO_MEMORY;
    *bp += n;
    *dest = text;
    return 0;
}

// Decoding state: the cursor, the end of the stream and the result to
// give when the data runs out.
struct Reader {
    Cursor cur;
    Cursor end;
    dp_result_t endOfData;

    bool u32(uint32_t *v) { return getU32(&cur, v, end) == 0; }
    bool u16(uint16_t *v) { return getU16(&cur, v, end) == 0; }
    std::size_t left() const { return remaining(cur, end); }
};

// Result of a text read as a decoding result: 0 to go on, else the code
// that ends decoding.
dp_result_t textResult(const Reader &rd, int rc) {
    if (rc == 0) return RESULT_OK;
    return rc < 0 ? rd.endOfData : RESULT_NO_MEMORY;
}

// True when count entries of at least minSize bytes each cannot lie in
// the bytes that remain.
bool countTooLarge(const Reader &rd, uint32_t count, std::size_t minSize) { return count > rd.left() / minSize; }

dp_result_t readInfoPayload(Reader &rd, const cxr_t *cxr, cxr_info_t *item) {
    const bool accessViolation = cxr->retcode == CXR_CODE_ACCESS_VIOLATION;
    switch (item->id) {
        case CXR_INFO_ACCESS_TYPE: {
            if (!accessViolation) return RESULT_OK;
            auto *access = static_cast<unsigned char *>(cxr::detail::xcalloc(1, 1));
            if (access == nullptr) return RESULT_NO_MEMORY;
            item->data = access;
            if (getStream(&rd.cur, access, 1, rd.end) != 0) return rd.endOfData;
            return RESULT_OK;
        }
        case CXR_INFO_REGISTERS: {
            auto *regs = static_cast<cxr_WIN32info_t *>(cxr::detail::xcalloc(1, sizeof(cxr_WIN32info_t)));
            if (regs == nullptr) return RESULT_NO_MEMORY;
            item->data = regs;
            uint32_t *const fields[] = {&regs->eax,   &regs->ebx,   &regs->ecx,   &regs->edx,
                                        &regs->esi,   &regs->edi,   &regs->ebp,   &regs->eip,
                                        &regs->esp,   &regs->segCs, &regs->segSs, &regs->segDs,
                                        &regs->segEs, &regs->segFs, &regs->segGs, &regs->contextFlags};
            for (uint32_t *field : fields) {
                if (!rd.u32(field)) return rd.endOfData;
            }
            if (accessViolation && !rd.u32(&regs->access_addr)) return rd.endOfData;
            return RESULT_OK;
        }
        case CXR_INFO_CODE_BYTES: {
            void *code = cxr::detail::xcalloc(1, 16);
            if (code == nullptr) return RESULT_NO_MEMORY;
            item->data = code;
            if (getStream(&rd.cur, code, 16, rd.end) != 0) return rd.endOfData;
            return RESULT_OK;
        }
        case CXR_INFO_COMMENT: {
            char *text = nullptr;
            const int rc = getCharStream(&rd.cur, &text, rd.end);
            item->data = text;
            return textResult(rd, rc);
        }
        default:
            return RESULT_OK;
    }
}

dp_result_t readFullForm(Reader &rd, cxr_t *cxr) {
    if (!rd.u32(&cxr->retflag) || !rd.u32(&cxr->retaddr) || !rd.u32(&cxr->assertln)) return rd.endOfData;
    if (cxr->assertln != 0) {
        dp_result_t rc = textResult(rd, getCharStream(&rd.cur, &cxr->assertfile, rd.end));
        if (rc != RESULT_OK) return rc;
        rc = textResult(rd, getCharStream(&rd.cur, &cxr->asserttxt, rd.end));
        if (rc != RESULT_OK) return rc;
    }

    // Stack table: 8 bytes per entry.
    uint32_t nstk = 0;
    if (!rd.u32(&nstk)) return rd.endOfData;
    if (countTooLarge(rd, nstk, 8)) return rd.endOfData;
    cxr->nstk = nstk;
    if (nstk != 0) {
        cxr->stk = static_cast<cxr_stack_entry_t *>(cxr::detail::xcalloc(nstk, sizeof(cxr_stack_entry_t)));
        if (cxr->stk == nullptr) return RESULT_NO_MEMORY;
        for (uint32_t i = 0; i < nstk; ++i) {
            if (!rd.u32(&cxr->stk[i].mod_index) || !rd.u32(&cxr->stk[i].offset_addr)) return rd.endOfData;
        }
    }

    // Module table: a checksum and a text length at least per entry.
    uint32_t nmod = 0;
    if (!rd.u32(&nmod)) return rd.endOfData;
    if (countTooLarge(rd, nmod, 8)) return rd.endOfData;
    cxr->nmod = nmod;
    if (nmod != 0) {
        cxr->mod = static_cast<cxr_modfile_t *>(cxr::detail::xcalloc(nmod, sizeof(cxr_modfile_t)));
        if (cxr->mod == nullptr) return RESULT_NO_MEMORY;
        for (uint32_t i = 0; i < nmod; ++i) {
            if (!rd.u32(&cxr->mod[i].crc)) return rd.endOfData;
            const dp_result_t rc = textResult(rd, getCharStream(&rd.cur, &cxr->mod[i].name, rd.end));
            if (rc != RESULT_OK) return rc;
        }
    }

    const dp_result_t rc = textResult(rd, getCharStream(&rd.cur, &cxr->systemDesc, rd.end));
    if (rc != RESULT_OK) return rc;

    if (!rd.u16(&cxr->app.sessionType)) return rd.endOfData;
    if (cxr->app.sessionType != 0) {
        if (!rd.u16(&cxr->app.platform) || !rd.u16(&cxr->app.language) || !rd.u16(&cxr->app.major_version) ||
            !rd.u16(&cxr->app.minor_version))
            return rd.endOfData;
    }

    // A stream that ends before the info count is a record without items.
    uint32_t ninfo = 0;
    if (!rd.u32(&ninfo) || ninfo == 0) return RESULT_OK;
    // Info items: at least an id each.
    if (countTooLarge(rd, ninfo, 4)) return rd.endOfData;
    cxr->ninfo = ninfo;
    cxr->info = static_cast<cxr_info_t *>(cxr::detail::xcalloc(ninfo, sizeof(cxr_info_t)));
    if (cxr->info == nullptr) return RESULT_NO_MEMORY;
    for (uint32_t i = 0; i < ninfo; ++i) {
        if (!rd.u32(&cxr->info[i].id)) return rd.endOfData;
        const dp_result_t prc = readInfoPayload(rd, cxr, &cxr->info[i]);
        if (prc != RESULT_OK) return prc;
    }
    return RESULT_OK;
}

}  // namespace

extern "C" dp_result_t cxr_readInputStream(cxr_t *cxr, const cxr_buf_t *cxrbuf) {
    if (cxr == nullptr || cxrbuf == nullptr) return RESULT_INVALID;
    std::memset(cxr, 0, sizeof *cxr);
    // A longer buffer lies outside the format; reading it would leave buf.
    if (cxrbuf->buflen > CXR_BUF_MAX) return RESULT_FAILED;

    Reader rd{cxrbuf->buf, cxrbuf->buf + cxrbuf->buflen,
              cxrbuf->buflen == CXR_BUF_MAX ? RESULT_TRUNCATED : RESULT_FAILED};

    if (!rd.u32(&cxr->retcode)) return rd.endOfData;
    if (cxr->retcode != CXR_CODE_HANDLER_FAULT) return readFullForm(rd, cxr);

    // Short form: retcode, then an optional assertion line and file.
    if (rd.left() == 0) return RESULT_OK;
    if (!rd.u32(&cxr->assertln)) return rd.endOfData;
    return textResult(rd, getCharStream(&rd.cur, &cxr->assertfile, rd.end));
}
