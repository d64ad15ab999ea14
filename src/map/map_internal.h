// map: from a module checksum to the function that holds an address.
// The map catalog (catalog.cpp) names the linker map of each module;
// a map's function list (function_list.cpp) is filled from its ".alg"
// cache file (alg_cache.cpp, the one owner of that format) or from the
// linker map text (linker_map.cpp), and searched through a sorted index
// (function_index.cpp); symbolization (symbolization.cpp) names every
// stack entry of a record through them. It reads records, never logs.
#pragma once

#include <cstddef>
#include <string>

#include "cxr/cxr.h"

// Longest path the map module accepts: map paths, cache paths, the
// catalog path and the paths in its entries (255-byte fields).
inline constexpr std::size_t kMapPathMax = 254;

// ---- the function list (function_list.cpp) ----------------------------

// Insert one function entry (highest start address first).
void cxr_map_addFunc(cxr_map_t *cxrmap, const char *name, unsigned address);
// Release the list; with bWriteAlg nonzero first write the cache file.
void cxr_map_Unload(cxr_map_t *cxrmap, int bWriteAlg);

namespace cxr::detail {

// Links func (its next is overwritten) into the list at the place
// cxr_map_addFunc gives an entry of its address: in constant time when
// the address is at or above the head's or at or below the tail's.
void linkFunc(cxr_map_t *cxrmap, cxr_map_func_t *func);

// A list read in one piece (from a cache file) lives in one block with its
// lookup index: the index's slots, the entries and their names, released
// together by cxr_map_Unload. Such a list is never changed in place:
// cxr_map_addFunc first copies it into entries of their own.
struct ListBlock {
    cxr_map_func_t *funcs;  // count entries, to be filled and linked
    char *names;            // nameBytes bytes for their names
};
// Makes the block of the empty list of cxrmap; false when memory runs out.
bool makeListBlock(cxr_map_t *cxrmap, std::size_t count, std::size_t nameBytes, ListBlock &block);
// Fills the block's index once every entry is linked.
void finishListBlock(cxr_map_t *cxrmap);
// Whether the list of cxrmap lives in a block.
bool listInBlock(const cxr_map_t *cxrmap);
// Releases the block with the list and its index; the map's list is empty
// afterwards.
void releaseListBlock(cxr_map_t *cxrmap);

}  // namespace cxr::detail

// ---- the cache file (alg_cache.cpp) ---------------------------------------

// Read a ".alg" cache file into the (empty) list; one that is not valid
// is removed.
dp_result_t cxr_map_algRead(cxr_map_t *cxrmap, const char *algpath);
// Write the list to a new ".alg" cache file; never overwrites.
dp_result_t cxr_map_algWrite(cxr_map_t *cxrmap, const char *algpath);
namespace cxr::detail {
// Whether loading a map may write and remove its cache file.
enum class CacheUse {
    ReadWrite,  // a cache file that is not valid is removed (and one is written on release, on request)
    ReadOnly,   // nothing beside the map is written or removed
};
// cxr_map_algRead with the choice: in ReadOnly use a cache file that is
// not valid is left where it is.
dp_result_t readCacheFile(cxr_map_t *cxrmap, const char *algpath, CacheUse use);
// Cache path of a map path: the first ".map" of the file's own name (the
// path's last component) becomes ".alg" and the path ends there; folders
// in the path play no part. False when the name holds no ".map" or the
// path is longer than kMapPathMax characters; algpath is then left as it
// was.
bool mapCachePath(const char *path, std::string &algpath);
}  // namespace cxr::detail

// ---- the linker map reader (linker_map.cpp) ------------------------------

// Fill the list from the cache file, else from the linker map text.
dp_result_t cxr_map_Load(cxr_map_t *cxrmap);
namespace cxr::detail {
// cxr_map_Load with the choice of what may happen to the cache file.
dp_result_t loadMap(cxr_map_t *cxrmap, CacheUse use);
}  // namespace cxr::detail

// ---- the catalog and symbolization (catalog.cpp, symbolization.cpp) --------

namespace cxr::detail {
// cxr_map_Find, cxr_mapcat_Destroy and cxr_getAllInfo with the choice of
// what may happen to cache files: in ReadOnly use nothing beside the maps
// is written or removed (the public functions are ReadWrite).
int findMap(cxr_mapcat_t *cxrmapcat, const cxr_modfile_t *cxrmodfile, CacheUse use);
void destroyCatalog(cxr_mapcat_t *cxrmapcat, CacheUse use);
dp_result_t getAllInfo(cxr_t *cxr, cxr_mapcat_t *cxrmapcat, CacheUse use);
}  // namespace cxr::detail

// ---- the lookup index (function_index.cpp) --------------------------------

// One slot of a map's lookup index: the list's entries in list order,
// with their start addresses beside them for the search.
struct cxr_map_slot_s {
    uint32_t start_addr;
    const cxr_map_func_t *func;
};

namespace cxr::detail {

// Builds the lookup index over a filled list, replacing any earlier one
// (a list in a block keeps its own). Leaves none when memory runs out or
// the list is not in order (a list put together by hand); lookups then
// walk the list.
void buildFunctionIndex(cxr_map_t *cxrmap);
// Releases the lookup index; the list itself stays. The index of a list
// in a block goes only with the list (cxr_map_Unload).
void releaseFunctionIndex(cxr_map_t *cxrmap);
// The function that holds offset: the first entry in list order whose
// start address is at or below it, or NULL. Answered through the index,
// built here when the list has none yet; without one, by the walk.
const cxr_map_func_t *functionAt(cxr_map_t *cxrmap, uint32_t offset);
// The same answer by walking the list from its head.
const cxr_map_func_t *walkFunctionAt(const cxr_map_t *cxrmap, uint32_t offset);

}  // namespace cxr::detail
