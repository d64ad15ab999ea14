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
