// Stack signature of a record and its text form.
#include <cstdint>
#include <cstdio>

#include "cxr/cxr.h"
#include "util/byte_cursor.h"

namespace {
// Longer stacks are not signed.
constexpr uint32_t kMaxSignedStack = 64;
}  // namespace

extern "C" uint32_t cxr_getSignature(const cxr_t *cxr) {
    if (cxr == nullptr || cxr->nstk == 0 || cxr->nstk > kMaxSignedStack) return 0;
    if (cxr->stk == nullptr) return 0;
    uint32_t reg = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < cxr->nstk; ++i) {
        const cxr_stack_entry_t &e = cxr->stk[i];
        if (e.mod_index == 0) continue;
        if (e.mod_index > cxr->nmod || cxr->mod == nullptr) return 0;
        unsigned char pair[8];
        cxr::detail::le32Put(pair, cxr->mod[e.mod_index - 1].crc);
        cxr::detail::le32Put(pair + 4, e.offset_addr);
        reg = dp_crc32_inc(pair, sizeof pair, reg);
    }
    return ~reg;
}

extern "C" void cxr_signature_toString(uint32_t crc, char *buf) {
    if (buf == nullptr) return;
    std::snprintf(buf, 10, "%04X-%04X", static_cast<unsigned>(crc >> 16), static_cast<unsigned>(crc & 0xFFFFu));
}
