// map: from a module checksum to the function that holds an address.
// The map catalog (catalog.cpp) names the linker map of each module;
// a map's function list (function_list.cpp) is filled from its ".alg"
// cache file (alg_cache.cpp, the one owner of that format) or from the
// linker map text (linker_map.cpp), and searched through a sorted index
// (function_index.cpp); symbolization (symbolization.cpp) names every
// stack entry of a record through them. It reads records, never logs.
#pragma once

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

// ---- the cache file (alg_cache.cpp) ---------------------------------------

// Read a ".alg" cache file into the (empty) list.
dp_result_t cxr_map_algRead(cxr_map_t *cxrmap, const char *algpath);
// Write the list to a new ".alg" cache file; never overwrites.
dp_result_t cxr_map_algWrite(cxr_map_t *cxrmap, const char *algpath);
namespace cxr::detail {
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

// ---- the lookup index (function_index.cpp) --------------------------------

// One slot of a map's lookup index: the list's entries in list order,
// with their start addresses beside them for the search.
struct cxr_map_slot_s {
    uint32_t start_addr;
    const cxr_map_func_t *func;
};

namespace cxr::detail {

// Builds the lookup index over a filled list, replacing any earlier one.
// Leaves none when memory runs out or the list is not in order (a list
// put together by hand); lookups then walk the list.
void buildFunctionIndex(cxr_map_t *cxrmap);
// Releases the lookup index; the list itself stays.
void releaseFunctionIndex(cxr_map_t *cxrmap);
// The function that holds offset: the first entry in list order whose
// start address is at or below it, or NULL. Answered through the index,
// built here when the list has none yet; without one, by the walk.
const cxr_map_func_t *functionAt(cxr_map_t *cxrmap, uint32_t offset);
// The same answer by walking the list from its head.
const cxr_map_func_t *walkFunctionAt(const cxr_map_t *cxrmap, uint32_t offset);

}  // namespace cxr::detail
