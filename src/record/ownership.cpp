// What a record owns, and its release: the tables, the texts, the
// symbolized stack and the payloads of the info ids the library
// allocates.
#include <cstdint>
#include <cstdlib>

#include "record/record_internal.h"

bool cxr::detail::infoOwnsPayload(uint32_t id) {
    switch (id) {
        case CXR_INFO_ACCESS_TYPE:
        case CXR_INFO_REGISTERS:
        case CXR_INFO_CODE_BYTES:
        case CXR_INFO_COMMENT:
            return true;
        default:
            return false;
    }
}

void cxr::detail::releaseInfoPayload(cxr_info_t *item) {
    if (!infoOwnsPayload(item->id)) return;
    std::free(item->data);
    item->data = nullptr;
}

void cxr::detail::releaseModfunc(cxr_modfunc_t *modfunc, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        std::free(modfunc[i].name);
        std::free(modfunc[i].mappath);
    }
    std::free(modfunc);
}

extern "C" void cxr_Destroy(cxr_t *cxr) {
    if (cxr == nullptr) return;
    if (cxr->stk != nullptr) {
        if (cxr->modfunc != nullptr) cxr::detail::releaseModfunc(cxr->modfunc, cxr->nstk);
        std::free(cxr->stk);
    }
    if (cxr->mod != nullptr) {
        for (uint32_t i = 0; i < cxr->nmod; ++i) std::free(cxr->mod[i].name);
        std::free(cxr->mod);
    }
    std::free(cxr->assertfile);
    std::free(cxr->asserttxt);
    std::free(cxr->systemDesc);
    if (cxr->info != nullptr) {
        for (uint32_t i = 0; i < cxr->ninfo; ++i) cxr::detail::releaseInfoPayload(&cxr->info[i]);
        std::free(cxr->info);
    }
}
