// The module of each stack entry, the kernel's address range and the
// placeholder names of addresses outside any module or function.
#include <cstdint>

#include "record/record_internal.h"

namespace cxr::detail {

const char kernel[] = "(kernel)";
const char unknown[] = "(unknown)";
const char bogus[] = "(addr too large)";

namespace {
// Addresses above this lie in the upper half of the 32-bit address space:
// the kernel's, when no module holds them.
constexpr uint32_t kKernelBoundary = 0x80000000u;
}  // namespace

bool isKernelAddress(uint32_t address) { return address > kKernelBoundary; }

}  // namespace cxr::detail

extern "C" const char *cxr_StkModName(const cxr_t *cxr, unsigned stk_index) {
    if (cxr == nullptr || cxr->stk == nullptr) return nullptr;
    const cxr_stack_entry_t &e = cxr->stk[stk_index];
    if (e.mod_index > cxr->nmod) return nullptr;
    if (e.mod_index == 0) {
        return cxr::detail::isKernelAddress(e.offset_addr) ? cxr::detail::kernel : cxr::detail::unknown;
    }
    if (cxr->mod == nullptr) return nullptr;
    return cxr->mod[e.mod_index - 1].name;
}

extern "C" uint32_t cxr_StkModCrc(const cxr_t *cxr, unsigned stk_index) {
    if (cxr == nullptr || cxr->stk == nullptr) return 0;
    const cxr_stack_entry_t &e = cxr->stk[stk_index];
    if (e.mod_index == 0 || e.mod_index > cxr->nmod || cxr->mod == nullptr) return 0;
    return cxr->mod[e.mod_index - 1].crc;
}
