// Lookup index over a map's function list.
//
// The list runs from the highest start address down, so the entries whose
// start lies at or below an offset form its tail. The index holds the
// entries in list order, which lets a binary search find the first entry
// of that tail: the same entry as a walk from the head, ties included.
#include <algorithm>
#include <cstdlib>

#include "map/map_internal.h"
#include "util/alloc.h"

void cxr::detail::releaseFunctionIndex(cxr_map_t *cxrmap) {
    std::free(cxrmap->funcindex);
    cxrmap->funcindex = nullptr;
    cxrmap->nfuncindex = 0;
}

void cxr::detail::buildFunctionIndex(cxr_map_t *cxrmap) {
    cxr::detail::releaseFunctionIndex(cxrmap);
    std::size_t n = 0;
    for (const cxr_map_func_t *f = cxrmap->firstfunc; f != nullptr; f = f->next) {
        // Only a list in order can be searched; the walk serves any other.
        if (f->next != nullptr && f->next->start_addr > f->start_addr) return;
        ++n;
    }
    if (n == 0) return;
    auto *slots = static_cast<cxr_map_slot_s *>(cxr::detail::xcalloc(n, sizeof(cxr_map_slot_s)));
    if (slots == nullptr) return;
    std::size_t i = 0;
    for (const cxr_map_func_t *f = cxrmap->firstfunc; f != nullptr; f = f->next)
        slots[i++] = cxr_map_slot_s{f->start_addr, f};
    cxrmap->funcindex = slots;
    cxrmap->nfuncindex = n;
}

const cxr_map_func_t *cxr::detail::walkFunctionAt(const cxr_map_t *cxrmap, uint32_t offset) {
    const cxr_map_func_t *f = cxrmap->firstfunc;
    while (f != nullptr && f->start_addr > offset) f = f->next;
    return f;
}

const cxr_map_func_t *cxr::detail::functionAt(cxr_map_t *cxrmap, uint32_t offset) {
    if (cxrmap->funcindex == nullptr && cxrmap->firstfunc != nullptr) cxr::detail::buildFunctionIndex(cxrmap);
    if (cxrmap->funcindex == nullptr) return cxr::detail::walkFunctionAt(cxrmap, offset);
    const cxr_map_slot_s *begin = cxrmap->funcindex;
    const cxr_map_slot_s *end = begin + cxrmap->nfuncindex;
    const cxr_map_slot_s *hit =
        std::partition_point(begin, end, [offset](const cxr_map_slot_s &s) { return s.start_addr > offset; });
    return hit == end ? nullptr : hit->func;
}
