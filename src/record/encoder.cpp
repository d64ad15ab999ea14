// Encoding of a record into its stream form inside a 512-byte buffer.
//
// Lack of room never makes the encoder refuse a record: whatever does not
// fit is dropped by fixed rules and the call reports RESULT_TRUNCATED.
// Fixed-width fields are written whole or not at all; a text is cut so
// that it fills the buffer to its last byte; a stack or module table that
// is cut gets its count rewritten to the entries kept. Nothing is ever
// written beyond buf, and buflen is set only when the call ends.
#include <cstdint>
#include <cstring>

#include "cxr/cxr.h"
#include "util/byte_cursor.h"

namespace {

using cxr::detail::le16Put;
using cxr::detail::le32Put;
using cxr::detail::putBytes;

using Cursor = unsigned char *;

std::size_t remaining(Cursor cur, Cursor end) { return cur < end ? static_cast<std::size_t>(end - cur) : 0; }

// Writes lendat bytes at the cursor and advances it; -1 (nothing
// written) when fewer than lendat bytes remain.
int putStream(Cursor *bp, const void *dat, std::size_t lendat, Cursor end) {
    if (*bp > end || remaining(*bp, end) < lendat) return -1;
    putBytes(bp, dat, lendat);
    return 0;
}

int putU32(Cursor *bp, uint32_t v, Cursor end) {
    unsigned char b[4];
    le32Put(b, v);
    return putStream(bp, b, sizeof b, end);
}

int putU16(Cursor *bp, uint16_t v, Cursor end) {
    unsigned char b[2];
    le16Put(b, v);
    return putStream(bp, b, sizeof b, end);
}

// Writes a length-prefixed text (null is written as length 0). A text
// longer than the room left is cut to fill the buffer to its last byte;
// -1 (nothing written) only when the length itself does not fit.
int putCharStream(Cursor *bp, const char *text, Cursor end) {
    const std::size_t room = remaining(*bp, end);
    if (room < 4) return -1;
    std::size_t n = text == nullptr ? 0 : std::strlen(text);
    if (n > room - 4) n = room - 4;
    putU32(bp, static_cast<uint32_t>(n), end);
    putBytes(bp, text, n);
    return 0;
}

// Ends an encoding that ran out of room: the kept stream ends at pos.
dp_result_t putStreamErrFull(Cursor pos, cxr_buf_t *cxrbuf) {
    cxrbuf->buflen = static_cast<uint32_t>(pos - cxrbuf->buf);
    return RESULT_TRUNCATED;
}

// Ends an encoding whose table was cut after `kept` whole entries: the
// count at countPos is rewritten and the stream ends where the failing
// entry began.
dp_result_t cutTable(Cursor countPos, uint32_t kept, Cursor entryStart, cxr_buf_t *cxrbuf) {
    le32Put(countPos, kept);
    return putStreamErrFull(entryStart, cxrbuf);
}

// True when the item's payload can be written: ids whose stream payload
// is taken from data need data to be present.
bool infoWritable(const cxr_info_t &item, bool accessViolation) {
    switch (item.id) {
        case CXR_INFO_ACCESS_TYPE:
            return !accessViolation || item.data != nullptr;
        case CXR_INFO_REGISTERS:
        case CXR_INFO_CODE_BYTES:
            return item.data != nullptr;
        default:
            return true;
    }
}

// Writes an item's payload; -1 at the first field that does not fit.
int putInfoPayload(Cursor *bp, const cxr_info_t &item, bool accessViolation, Cursor end) {
    switch (item.id) {
        case CXR_INFO_ACCESS_TYPE:
            if (!accessViolation) return 0;
            return putStream(bp, item.data, 1, end);
        case CXR_INFO_REGISTERS: {
            const auto *regs = static_cast<const cxr_WIN32info_t *>(item.data);
            const uint32_t fields[] = {regs->eax,   regs->ebx,   regs->ecx,   regs->edx,
                                       regs->esi,   regs->edi,   regs->ebp,   regs->eip,
                                       regs->esp,   regs->segCs, regs->segSs, regs->segDs,
                                       regs->segEs, regs->segFs, regs->segGs, regs->contextFlags};
            for (uint32_t v : fields) {
                if (putU32(bp, v, end) != 0) return -1;
            }
            if (accessViolation) return putU32(bp, regs->access_addr, end);
            return 0;
        }
        case CXR_INFO_CODE_BYTES:
            return putStream(bp, item.data, 16, end);
        case CXR_INFO_COMMENT:
            return putCharStream(bp, static_cast<const char *>(item.data), end);
        default:
            return 0;
    }
}

dp_result_t writeFullForm(const cxr_t *cxr, cxr_buf_t *cxrbuf, Cursor &cur, Cursor end) {
    if (putU32(&cur, cxr->retflag, end) != 0 || putU32(&cur, cxr->retaddr, end) != 0 ||
        putU32(&cur, cxr->assertln, end) != 0)
        return putStreamErrFull(cur, cxrbuf);
    if (cxr->assertln != 0) {
        if (putCharStream(&cur, cxr->assertfile, end) != 0 || putCharStream(&cur, cxr->asserttxt, end) != 0)
            return putStreamErrFull(cur, cxrbuf);
    }

    Cursor countPos = cur;
    if (putU32(&cur, cxr->nstk, end) != 0) return putStreamErrFull(cur, cxrbuf);
    for (uint32_t i = 0; i < cxr->nstk; ++i) {
        Cursor entry = cur;
        if (putU32(&cur, cxr->stk[i].mod_index, end) != 0 || putU32(&cur, cxr->stk[i].offset_addr, end) != 0)
            return cutTable(countPos, i, entry, cxrbuf);
    }

    countPos = cur;
    if (putU32(&cur, cxr->nmod, end) != 0) return putStreamErrFull(cur, cxrbuf);
    for (uint32_t i = 0; i < cxr->nmod; ++i) {
        Cursor entry = cur;
        if (putU32(&cur, cxr->mod[i].crc, end) != 0 || putCharStream(&cur, cxr->mod[i].name, end) != 0)
            return cutTable(countPos, i, entry, cxrbuf);
    }

    if (putCharStream(&cur, cxr->systemDesc, end) != 0 || putU16(&cur, cxr->app.sessionType, end) != 0)
        return putStreamErrFull(cur, cxrbuf);
    if (cxr->app.sessionType != 0) {
        if (putU16(&cur, cxr->app.platform, end) != 0 || putU16(&cur, cxr->app.language, end) != 0 ||
            putU16(&cur, cxr->app.major_version, end) != 0 || putU16(&cur, cxr->app.minor_version, end) != 0)
            return putStreamErrFull(cur, cxrbuf);
    }

    // An item without the payload its id needs cannot be written without
    // inventing data; it is left out of the stream and of the count.
    const bool accessViolation = cxr->retcode == CXR_CODE_ACCESS_VIOLATION;
    uint32_t ninfo = 0;
    for (uint32_t i = 0; i < cxr->ninfo; ++i) {
        if (infoWritable(cxr->info[i], accessViolation)) ++ninfo;
    }
    if (putU32(&cur, ninfo, end) != 0) return putStreamErrFull(cur, cxrbuf);
    for (uint32_t i = 0; i < cxr->ninfo; ++i) {
        const cxr_info_t &item = cxr->info[i];
        if (!infoWritable(item, accessViolation)) continue;
        if (putU32(&cur, item.id, end) != 0 || putInfoPayload(&cur, item, accessViolation, end) != 0)
            return putStreamErrFull(cur, cxrbuf);
    }
    return RESULT_OK;
}

}  // namespace

extern "C" dp_result_t cxr_writeOutputStream(const cxr_t *cxr, cxr_buf_t *cxrbuf) {
    if (cxr == nullptr || cxrbuf == nullptr) return RESULT_INVALID;
    Cursor cur = cxrbuf->buf;
    Cursor const end = cxrbuf->buf + CXR_BUF_MAX;

    putU32(&cur, cxr->retcode, end);  // always fits in an empty buffer
    if (cxr->retcode == CXR_CODE_HANDLER_FAULT) {
        // The short form always fits: the file name is cut to 500 bytes.
        if (cxr->assertln != 0) {
            putU32(&cur, cxr->assertln, end);
            putCharStream(&cur, cxr->assertfile, end);
        }
    } else {
        const dp_result_t rc = writeFullForm(cxr, cxrbuf, cur, end);
        if (rc != RESULT_OK) return rc;
    }
    cxrbuf->buflen = static_cast<uint32_t>(cur - cxrbuf->buf);
    return RESULT_OK;
}
