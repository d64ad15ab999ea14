// Function lists of the map module: one map's functions, highest start
// address first, and their release (which writes the cache file,
// alg_cache.cpp, on request).
#include <cstdlib>
#include <string>

#include "map/map_internal.h"
#include "util/alloc.h"

void cxr_map_addFunc(cxr_map_t *cxrmap, const char *name, unsigned address) {
    if (cxrmap == nullptr || name == nullptr) return;
    auto *func = static_cast<cxr_map_func_t *>(cxr::detail::xcalloc(1, sizeof(cxr_map_func_t)));
    if (func == nullptr) return;
    func->start_addr = address;
    func->name = cxr::detail::xstrdup(name);  // may stay NULL; the entry is kept
    // The list changes: an index over it would answer for the old list.
    cxr::detail::releaseFunctionIndex(cxrmap);

    if (cxrmap->firstfunc == nullptr) {
        cxrmap->firstfunc = func;
        cxrmap->lastfunc = func;
    } else if (address >= cxrmap->firstfunc->start_addr) {
        // Ascending input lands here: constant time.
        func->next = cxrmap->firstfunc;
        cxrmap->firstfunc = func;
    } else if (address <= cxrmap->lastfunc->start_addr) {
        // Descending input (a cache file) lands here: constant time.
        cxrmap->lastfunc->next = func;
        cxrmap->lastfunc = func;
    } else {
        // Strictly between head and tail: in front of the first entry
        // at or below the address.
        cxr_map_func_t *prev = cxrmap->firstfunc;
        while (prev->next != nullptr && prev->next->start_addr > address) prev = prev->next;
        func->next = prev->next;
        prev->next = func;
        if (func->next == nullptr) cxrmap->lastfunc = func;
    }
}

void cxr_map_Unload(cxr_map_t *cxrmap, int bWriteAlg) {
    if (cxrmap == nullptr) return;
    if (bWriteAlg != 0 && cxrmap->firstfunc != nullptr) {
        std::string algpath;
        if (cxr::detail::mapCachePath(cxrmap->path, algpath)) (void)cxr_map_algWrite(cxrmap, algpath.c_str());
    }
    cxr_map_func_t *f = cxrmap->firstfunc;
    while (f != nullptr) {
        cxr_map_func_t *next = f->next;
        std::free(f->name);
        std::free(f);
        f = next;
    }
    cxrmap->firstfunc = nullptr;
    cxrmap->lastfunc = nullptr;
    cxr::detail::releaseFunctionIndex(cxrmap);
}
