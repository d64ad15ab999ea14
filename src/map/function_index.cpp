// Lookup index over a map's function list.
//
// The list runs from the highest start address down, so the entries whose
// start lies at or below an offset form its tail. The index holds the
// entries in list order, which lets a binary search find the first entry
// of that tail: the same entry as a walk from the head, ties included.
//
// The index's slots follow a small head in their allocation. A list read
// in one piece shares that allocation: its entries and their names follow
// the slots, and the head says so (ListBlock in map_internal.h).
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "map/map_internal.h"
#include "util/alloc.h"

namespace {

struct IndexHead {
    alignas(std::max_align_t) bool holdsList;  // the list's entries and names follow the slots
};
static_assert(sizeof(IndexHead) % alignof(cxr_map_slot_s) == 0 && sizeof(cxr_map_slot_s) % alignof(cxr_map_func_t) == 0,
              "slots and entries stay aligned behind the head");

IndexHead *headOf(const cxr_map_t *cxrmap) {
    if (cxrmap->funcindex == nullptr) return nullptr;
    return reinterpret_cast<IndexHead *>(reinterpret_cast<char *>(cxrmap->funcindex) - sizeof(IndexHead));
}

// An allocation of the head and n slots, and extra bytes behind them; null
// when it does not fit or memory runs out.
char *allocIndex(std::size_t n, std::size_t extra, bool holdsList) {
    const std::size_t room = (SIZE_MAX - sizeof(IndexHead) - extra) / sizeof(cxr_map_slot_s);
    if (extra > SIZE_MAX - sizeof(IndexHead) || n > room) return nullptr;
    auto *block = static_cast<char *>(cxr::detail::xmalloc(sizeof(IndexHead) + n * sizeof(cxr_map_slot_s) + extra));
    if (block != nullptr) new (block) IndexHead{holdsList};
    return block;
}

void fillSlots(cxr_map_slot_s *slots, const cxr_map_t *cxrmap) {
    std::size_t i = 0;
    for (const cxr_map_func_t *f = cxrmap->firstfunc; f != nullptr; f = f->next)
        slots[i++] = cxr_map_slot_s{f->start_addr, f};
}

}  // namespace

bool cxr::detail::listInBlock(const cxr_map_t *cxrmap) {
    const IndexHead *head = headOf(cxrmap);
    return head != nullptr && head->holdsList;
}

bool cxr::detail::makeListBlock(cxr_map_t *cxrmap, std::size_t count, std::size_t nameBytes, ListBlock &block) {
    if (cxrmap->firstfunc != nullptr || count == 0) return false;
    if (count > (SIZE_MAX - nameBytes) / sizeof(cxr_map_func_t)) return false;
    char *mem = allocIndex(count, count * sizeof(cxr_map_func_t) + nameBytes, true);
    if (mem == nullptr) return false;
    cxr::detail::releaseFunctionIndex(cxrmap);
    char *slots = mem + sizeof(IndexHead);
    char *funcs = slots + count * sizeof(cxr_map_slot_s);
    cxrmap->funcindex = reinterpret_cast<cxr_map_slot_s *>(slots);
    cxrmap->nfuncindex = 0;  // filled by finishListBlock
    block.funcs = reinterpret_cast<cxr_map_func_t *>(funcs);
    block.names = funcs + count * sizeof(cxr_map_func_t);
    return true;
}

void cxr::detail::finishListBlock(cxr_map_t *cxrmap) {
    std::size_t n = 0;
    for (const cxr_map_func_t *f = cxrmap->firstfunc; f != nullptr; f = f->next) ++n;
    fillSlots(cxrmap->funcindex, cxrmap);
    cxrmap->nfuncindex = n;
}

void cxr::detail::releaseListBlock(cxr_map_t *cxrmap) {
    std::free(headOf(cxrmap));
    cxrmap->funcindex = nullptr;
    cxrmap->nfuncindex = 0;
    cxrmap->firstfunc = nullptr;
    cxrmap->lastfunc = nullptr;
}

void cxr::detail::releaseFunctionIndex(cxr_map_t *cxrmap) {
    if (cxr::detail::listInBlock(cxrmap)) return;  // it goes with the list
    std::free(headOf(cxrmap));
    cxrmap->funcindex = nullptr;
    cxrmap->nfuncindex = 0;
}

void cxr::detail::buildFunctionIndex(cxr_map_t *cxrmap) {
    if (cxr::detail::listInBlock(cxrmap)) return;  // built with the list, which never changes
    cxr::detail::releaseFunctionIndex(cxrmap);
    std::size_t n = 0;
    for (const cxr_map_func_t *f = cxrmap->firstfunc; f != nullptr; f = f->next) {
        // Only a list in order can be searched; the walk serves any other.
        if (f->next != nullptr && f->next->start_addr > f->start_addr) return;
        ++n;
    }
    if (n == 0) return;
    char *mem = allocIndex(n, 0, false);
    if (mem == nullptr) return;
    auto *slots = reinterpret_cast<cxr_map_slot_s *>(mem + sizeof(IndexHead));
    fillSlots(slots, cxrmap);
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
