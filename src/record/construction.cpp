// Construction and editing of crash records on the producing side.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cxr/cxr.h"
#include "record/record_internal.h"
#include "util/alloc.h"

namespace {

// Raised while a construction runs on this thread. A fault that strikes
// inside the crash handler starts a second construction on the same
// thread before the first one completed; that one yields a bare
// handler-fault record. Per thread, so that constructions on other
// threads neither race on it nor see each other as faults.
thread_local int16_t bPrevExc = 0;

// Raised for good by a construction that ran out of memory: the process
// is in no state to build records any more, on any thread.
std::atomic<bool> g_outOfMemory{false};

dp_result_t outOfMemory() {
    g_outOfMemory.store(true, std::memory_order_relaxed);
    return RESULT_NO_MEMORY;
}

bool isStripped(uint32_t id, unsigned nids, const uint32_t *stripIds) {
    for (unsigned k = 0; k < nids; ++k)
        if (stripIds[k] == id) return true;
    return false;
}

}  // namespace

void cxr::detail::resetCreateGuard() {
    bPrevExc = 0;
    g_outOfMemory.store(false, std::memory_order_relaxed);
}

extern "C" {

dp_result_t cxr_Create(cxr_t *cxr, void *ep, const cxr_appParam_t *cxrapp, const char *systemDesc, const int *assertln,
                       const char *assertfile, const char *asserttxt) {
    if (cxr == nullptr || (ep == nullptr && assertln == nullptr)) return RESULT_INVALID;
    std::memset(cxr, 0, sizeof *cxr);

    if (bPrevExc == 1 || g_outOfMemory.load(std::memory_order_relaxed)) {
        cxr->retcode = CXR_CODE_HANDLER_FAULT;
        return RESULT_OK;
    }
    bPrevExc = 1;

    // An out-of-memory return below leaves the guard raised: the process
    // is in no state to build records any more.
    if (assertln != nullptr) {
        cxr->retcode = CXR_CODE_ASSERT;
        cxr->assertln = static_cast<uint32_t>(*assertln);
        if (assertfile != nullptr) {
            cxr->assertfile = cxr::detail::xstrdup(assertfile);
            if (cxr->assertfile == nullptr) return outOfMemory();
        }
        if (asserttxt != nullptr) {
            cxr->asserttxt = cxr::detail::xstrdup(asserttxt);
            if (cxr->asserttxt == nullptr) return outOfMemory();
        }
    }
    if (systemDesc != nullptr && systemDesc[0] != '\0') {
        cxr->systemDesc = cxr::detail::xstrdup(systemDesc);
        if (cxr->systemDesc == nullptr) return outOfMemory();
    }
    if (cxrapp != nullptr) cxr->app = *cxrapp;

    bPrevExc = 0;
    return RESULT_OK;
}

dp_result_t cxr_addComment(cxr_t *cxr, const char *comment) {
    if (cxr == nullptr || comment == nullptr) return RESULT_INVALID;

    const std::size_t count = static_cast<std::size_t>(cxr->ninfo) + 1;
    // A record whose info table could not be allocated when it was decoded
    // keeps its count with a null table: its existing entries start out
    // zero, as the decoder leaves entries it did not read.
    void *grown = cxr->info == nullptr ? cxr::detail::xcalloc(count, sizeof(cxr_info_t))
                                       : cxr::detail::xrealloc(cxr->info, count * sizeof(cxr_info_t));
    if (grown == nullptr) return RESULT_NO_MEMORY;
    cxr->info = static_cast<cxr_info_t *>(grown);

    cxr_info_t *item = &cxr->info[cxr->ninfo];
    item->id = CXR_INFO_COMMENT;
    item->data = cxr::detail::xstrdup(comment);
    if (item->data == nullptr) return RESULT_NO_MEMORY;
    ++cxr->ninfo;
    return RESULT_OK;
}

dp_result_t cxr_stripSysDesc(cxr_t *cxr) {
    if (cxr == nullptr) return RESULT_INVALID;
    std::free(cxr->systemDesc);
    cxr->systemDesc = nullptr;
    return RESULT_OK;
}

dp_result_t cxr_stripInfoId(cxr_t *cxr, unsigned nids, const uint32_t *stripIds) {
    if (cxr == nullptr || nids == 0 || stripIds == nullptr) return RESULT_INVALID;

    // A null table holds no items, whatever its count says.
    const uint32_t total = cxr->info != nullptr ? cxr->ninfo : 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < total; ++i) {
        cxr_info_t *item = &cxr->info[i];
        if (isStripped(item->id, nids, stripIds)) {
            cxr::detail::releaseInfoPayload(item);
        } else {
            cxr->info[kept++] = *item;
        }
    }

    if (kept == 0) {
        std::free(cxr->info);
        cxr->info = nullptr;
        cxr->ninfo = 0;
        return RESULT_OK;
    }
    if (kept == total) return RESULT_OK;

    cxr->ninfo = kept;
    void *shrunk = cxr::detail::xrealloc(cxr->info, kept * sizeof(cxr_info_t));
    if (shrunk == nullptr) return RESULT_NO_MEMORY;
    cxr->info = static_cast<cxr_info_t *>(shrunk);
    return RESULT_OK;
}

dp_result_t cxr_stripExceptionAddress(cxr_t *cxr) {
    if (cxr == nullptr) return RESULT_INVALID;
    cxr->retaddr = 0;
    return RESULT_OK;
}

}  // extern "C"
