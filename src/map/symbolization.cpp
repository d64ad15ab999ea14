// Stack symbolization: each stack entry of a record is named after the
// function of its module's linker map that holds the address.
#include <cstdint>
#include <cstdlib>

#include "map/map_internal.h"
#include "record/record_internal.h"
#include "util/alloc.h"

namespace {

// An offset further than this beyond the highest function of a map is not
// taken for part of that function.
constexpr uint32_t kMaxBeyondLast = 100000;

// Sets both strings of an entry; either copy may fail and leave NULL.
dp_result_t setTexts(cxr_modfunc_t *modfunc, const char *name, const char *mappath) {
    modfunc->name = cxr::detail::xstrdup(name);
    modfunc->mappath = cxr::detail::xstrdup(mappath);
    return modfunc->name == nullptr || modfunc->mappath == nullptr ? RESULT_NO_MEMORY : RESULT_OK;
}

}  // namespace

// Resolves one stack entry against the map at mapindex of the catalog
// (-1: the module has none). modfunc is expected to hold no strings.
static dp_result_t cxr_modfunc_Fill(cxr_modfunc_t *modfunc, cxr_mapcat_t *cxrmapcat, const cxr_stack_entry_t *stk,
                                    int mapindex) {
    if (modfunc == nullptr || stk == nullptr || cxrmapcat == nullptr || cxrmapcat->map == nullptr)
        return RESULT_INVALID;
    if (mapindex >= 0 && static_cast<uint32_t>(mapindex) >= cxrmapcat->nmap) return RESULT_INVALID;

    if (stk->mod_index == 0 || mapindex < 0) {
        modfunc->offset_addr = 0;
        if (cxr::detail::isKernelAddress(stk->offset_addr)) {
            modfunc->load_addr = stk->offset_addr;
            return setTexts(modfunc, cxr::detail::kernel, cxr::detail::unknown);
        }
        // An absolute address is shown as it is; a module offset without
        // a map says nothing about the address.
        modfunc->load_addr = stk->mod_index == 0 ? stk->offset_addr : 0;
        return setTexts(modfunc, cxr::detail::unknown, cxr::detail::unknown);
    }

    cxr_map_t *map = &cxrmapcat->map[mapindex];
    const cxr_map_func_t *func = nullptr;
    if (map->reldir != nullptr) func = cxr::detail::functionAt(map, stk->offset_addr);
    if (func == nullptr || func->name == nullptr) {
        modfunc->load_addr = 0;
        modfunc->offset_addr = 0;
        return setTexts(modfunc, cxr::detail::unknown, cxr::detail::unknown);
    }
    if (func == map->firstfunc && stk->offset_addr - func->start_addr > kMaxBeyondLast) {
        modfunc->load_addr = 0;
        modfunc->offset_addr = 0;
        return setTexts(modfunc, cxr::detail::bogus, map->reldir);
    }
    modfunc->load_addr = map->load_addr + stk->offset_addr;
    modfunc->offset_addr = stk->offset_addr - func->start_addr;
    return setTexts(modfunc, func->name, map->reldir);
}

extern "C" dp_result_t cxr_getAllInfo(cxr_t *cxr, cxr_mapcat_t *cxrmapcat) {
    return cxr::detail::getAllInfo(cxr, cxrmapcat, cxr::detail::CacheUse::ReadWrite);
}

dp_result_t cxr::detail::getAllInfo(cxr_t *cxr, cxr_mapcat_t *cxrmapcat, CacheUse use) {
    if (cxr == nullptr || cxrmapcat == nullptr) return RESULT_INVALID;
    if (cxr->nmod == 0 || cxr->nstk == 0) return RESULT_NOT_AVAILABLE;
    // A decode that ran out of memory leaves a count without its array.
    if (cxr->stk == nullptr || cxr->mod == nullptr) return RESULT_INVALID;

    if (cxr->modfunc != nullptr) {
        cxr::detail::releaseModfunc(cxr->modfunc, cxr->nstk);
        cxr->modfunc = nullptr;
    }
    cxr->modfunc = static_cast<cxr_modfunc_t *>(cxr::detail::xcalloc(cxr->nstk, sizeof(cxr_modfunc_t)));
    if (cxr->modfunc == nullptr) return RESULT_NO_MEMORY;

    for (uint32_t i = 0; i < cxr->nstk; ++i) {
        const cxr_stack_entry_t &entry = cxr->stk[i];
        // mod_index 0 and every index beyond the module list have no map.
        const auto m = static_cast<int32_t>(entry.mod_index - 1);
        int mapindex = -1;
        if (m >= 0 && static_cast<uint32_t>(m) < cxr->nmod)
            mapindex = cxr::detail::findMap(cxrmapcat, &cxr->mod[m], use);
        dp_result_t rc = cxr_modfunc_Fill(&cxr->modfunc[i], cxrmapcat, &entry, mapindex);
        if (rc != RESULT_OK) return rc;
    }
    return RESULT_OK;
}
