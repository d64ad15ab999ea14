// printf into a std::string, through the library's one formatter.
//
// Part of cxr_cxx, the library's internal C++ layer for the programs,
// tests and fuzzers (see internal/README.md). Not installed.
#pragma once

#include <string>

namespace cxr {

[[gnu::format(printf, 1, 2)]] std::string format(const char *fmt, ...);

}  // namespace cxr
