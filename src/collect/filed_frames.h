// How many frames a split filed into a crash tree: the lengths of the
// tree's per-signature logs before it, and the whole frames behind those
// lengths after it.
//
// Part of cxr_collect, the collector's library. Not installed.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace cxr::collect {

// The length of every per-signature log under a crash directory, by its
// path relative to it (tree/crash_tree.h).
using LogLengths = std::map<std::string, int64_t>;

LogLengths logLengths(const std::string &crashDir);

// The whole frames the tree's logs hold behind the lengths of before (a
// log new since then from its start). A log cut shorter since then (a
// torn last frame cut off) is counted from its start.
int64_t framesAdded(const std::string &crashDir, const LogLengths &before);

}  // namespace cxr::collect
