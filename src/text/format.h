// printf into a std::string, for the programs' messages and texts.
//
// Part of cxr_text, the programs' text helpers on the standard library
// alone. Not installed.
#pragma once

#include <string>

namespace cxr {

// The printf output of fmt and its arguments; empty when the format fails.
// Throws std::bad_alloc when the text cannot be held.
[[gnu::format(printf, 1, 2)]] std::string format(const char *fmt, ...);

}  // namespace cxr
