// Function lists of the map module: one map's functions, highest start
// address first, and their release (which writes the cache file,
// alg_cache.cpp, on request).
#include <cstdlib>
#include <string>

#include "map/map_internal.h"
#include "util/alloc.h"

namespace {

// An entry of its own: the entry and a copy of its name, each allocated
// alone. Null when the entry cannot be allocated; the name may stay null.
cxr_map_func_t *newFunc(const char *name, unsigned address) {
    auto *func = static_cast<cxr_map_func_t *>(cxr::detail::xcalloc(1, sizeof(cxr_map_func_t)));
    if (func == nullptr) return nullptr;
    func->start_addr = address;
    func->name = cxr::detail::xstrdup(name);  // may stay NULL; the entry is kept
    return func;
}

// Moves a list out of its block into entries of their own, in the same
// order, so that it can change; entries that cannot be copied are lost,
// as a failed cxr_map_addFunc loses its entry.
void leaveBlock(cxr_map_t *cxrmap) {
    cxr_map_func_t *first = nullptr;
    cxr_map_func_t *last = nullptr;
    for (const cxr_map_func_t *f = cxrmap->firstfunc; f != nullptr; f = f->next) {
        cxr_map_func_t *copy = newFunc(f->name != nullptr ? f->name : "", f->start_addr);
        if (copy == nullptr) continue;
        if (last == nullptr)
            first = copy;
        else
            last->next = copy;
        last = copy;
    }
    cxr::detail::releaseListBlock(cxrmap);
    cxrmap->firstfunc = first;
    cxrmap->lastfunc = last;
}

}  // namespace

void cxr::detail::linkFunc(cxr_map_t *cxrmap, cxr_map_func_t *func) {
    const uint32_t address = func->start_addr;
    func->next = nullptr;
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

void cxr_map_addFunc(cxr_map_t *cxrmap, const char *name, unsigned address) {
    if (cxrmap == nullptr || name == nullptr) return;
    if (cxr::detail::listInBlock(cxrmap)) leaveBlock(cxrmap);
    cxr_map_func_t *func = newFunc(name, address);
    if (func == nullptr) return;
    // The list changes: an index over it would answer for the old list.
    cxr::detail::releaseFunctionIndex(cxrmap);
    cxr::detail::linkFunc(cxrmap, func);
}

void cxr_map_Unload(cxr_map_t *cxrmap, int bWriteAlg) {
    if (cxrmap == nullptr) return;
    if (bWriteAlg != 0 && cxrmap->firstfunc != nullptr) {
        std::string algpath;
        if (cxr::detail::mapCachePath(cxrmap->path, algpath)) (void)cxr_map_algWrite(cxrmap, algpath.c_str());
    }
    // A list in a block goes with its block, entries and names included.
    if (cxr::detail::listInBlock(cxrmap)) {
        cxr::detail::releaseListBlock(cxrmap);
        return;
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
