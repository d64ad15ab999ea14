// One CSV cell (RFC 4180) of a text a client wrote, safe to open in a
// spreadsheet.
//
// Part of cxr_text, the programs' text helpers on the standard library
// alone. Not installed.
#pragma once

#include <string>
#include <string_view>

namespace cxr::text {

// text as one CSV cell. A text that begins with =, +, -, @, a tab or a
// carriage return gets a leading apostrophe, so that a spreadsheet shows it
// as text instead of taking it for a formula (=HYPERLINK(...), -2+3,
// @SUM(...)); then the cell is quoted, its quotes doubled, when it holds a
// comma, a quote, a carriage return or a line feed. Nothing else changes:
// a text's bytes are kept as they are.
//
// For texts only: a number the program writes (a negative change in
// share) goes into its cell as it is.
std::string csvCell(std::string_view text);

}  // namespace cxr::text
