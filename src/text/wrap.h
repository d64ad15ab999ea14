// Words of a text laid out in lines of at most a given width, for help
// texts on a terminal or in 80 columns.
//
// Part of cxr_text, the programs' text helpers on the standard library
// alone. Not installed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cxr::text {

// The words of text (split at spaces, tabs and newlines) in lines of at
// most width columns, each but the first after indent spaces (the caller
// has put firstUsed columns on the first line already, and the first word
// goes there). A word longer than a line is cut into pieces that fill
// lines. Each line ends in '\n'; nothing for a text without words. A
// column is a byte: help texts are ASCII.
std::string wrapWords(std::string_view text, std::size_t width, std::size_t indent = 0, std::size_t firstUsed = 0);

}  // namespace cxr::text
