// White space off both ends of a line of a configuration file (names
// file, collector configuration, title rules).
//
// Part of cxr_text, the programs' text helpers on the standard library
// alone. Not installed.
#pragma once

#include <string_view>

namespace cxr::text {

// The blanks of a line: space, tab and the carriage return of a CRLF line.
inline constexpr std::string_view kLineBlanks = " \t\r";

// s without the characters of blanks at its start and end; empty when s
// holds nothing else.
constexpr std::string_view trim(std::string_view s, std::string_view blanks = kLineBlanks) {
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace cxr::text
