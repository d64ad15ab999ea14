// Function names for stack frames kept apart from their record, through
// the library's symbolization (cxr_getAllInfo) against a map catalog.
//
// Part of cxr_cxx, the library's internal C++ layer for the programs,
// tests and fuzzers (see internal/README.md). Not installed.
#pragma once

#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "cxr_cxx/stack_frame.h"

namespace cxr {

// What symbolization may do to the ".alg" cache files beside a catalog's
// maps. Written: as the library's public functions do (a map parsed from
// text gets one when the catalog is released, one that is not valid is
// removed). Untouched: existing ones are read, nothing is written or
// removed: for maps that are someone else's.
enum class CacheFiles { Written, Untouched };

// cxr_getAllInfo with that choice.
dp_result_t symbolizeRecord(cxr_t &rec, cxr_mapcat_t *cat, CacheFiles files);
// cxr_mapcat_Destroy with that choice.
void releaseCatalog(cxr_mapcat_t *cat, CacheFiles files);

// The name symbolization gives each of frames, in their order: a function
// name, or one of the library's placeholder texts such as "(unknown)"; an
// empty name where it gave none (cat null, or symbolization stopped part
// way). A frame with a module name or checksum lies in the module of that
// (name, checksum); one with neither lies outside any module. Throws
// std::bad_alloc when the frames cannot be held for the library.
std::vector<std::string> symbolize(cxr_mapcat_t *cat, const std::vector<StackFrame> &frames,
                                   CacheFiles files = CacheFiles::Written);

}  // namespace cxr
