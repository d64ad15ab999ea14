// Map module internals: the function list, its cache file and the
// linker map reader, used by the catalog.
#pragma once

#include <string>

#include "cxr/cxr.h"

// Longest path the map module accepts: map paths, cache paths, the
// catalog path and the paths in its entries (255-byte fields).
inline constexpr std::size_t kMapPathMax = 254;

// Insert one function entry (highest start address first).
void cxr_map_addFunc(cxr_map_t *cxrmap, const char *name, unsigned address);
// Read a ".alg" cache file into the (empty) list.
dp_result_t cxr_map_algRead(cxr_map_t *cxrmap, const char *algpath);
// Write the list to a new ".alg" cache file; never overwrites.
dp_result_t cxr_map_algWrite(cxr_map_t *cxrmap, const char *algpath);
// Release the list; with bWriteAlg nonzero first write the cache file.
void cxr_map_Unload(cxr_map_t *cxrmap, int bWriteAlg);
// Fill the list from the cache file, else from the linker map text.
dp_result_t cxr_map_Load(cxr_map_t *cxrmap);

// Cache path of a map path: the first ".map" becomes ".alg" and the path
// ends there. False when the path holds no ".map" or is longer than
// kMapPathMax characters; algpath is then left as it was.
bool cxr_map_algPath(const char *path, std::string &algpath);

// One slot of a map's lookup index: the list's entries in list order,
// with their start addresses beside them for the search.
struct cxr_map_slot_s {
    uint32_t start_addr;
    const cxr_map_func_t *func;
};

// Builds the lookup index over a filled list, replacing any earlier one.
// Leaves none when memory runs out or the list is not in order (a list
// put together by hand); lookups then walk the list.
void cxr_map_buildIndex(cxr_map_t *cxrmap);
// Releases the lookup index; the list itself stays.
void cxr_map_releaseIndex(cxr_map_t *cxrmap);
// The function that holds offset: the first entry in list order whose
// start address is at or below it, or NULL. Answered through the index,
// built here when the list has none yet; without one, by the walk.
const cxr_map_func_t *cxr_map_funcAt(cxr_map_t *cxrmap, uint32_t offset);
// The same answer by walking the list from its head.
const cxr_map_func_t *cxr_map_walkFuncAt(const cxr_map_t *cxrmap, uint32_t offset);
