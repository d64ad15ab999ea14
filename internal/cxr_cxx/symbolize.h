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

// The name symbolization gives each of frames, in their order: a function
// name, or one of the library's placeholder texts such as "(unknown)"; an
// empty name where it gave none (cat null, or symbolization stopped part
// way). A frame with a module name or checksum lies in the module of that
// (name, checksum); one with neither lies outside any module. Throws
// std::bad_alloc when the frames cannot be held for the library.
std::vector<std::string> symbolize(cxr_mapcat_t *cat, const std::vector<StackFrame> &frames);

}  // namespace cxr
