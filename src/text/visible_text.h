// Texts from clients made safe for a terminal: the one escape of the
// characters a terminal would act on instead of showing, used by cxrdump's
// text report, cxrtop's text table and the site (which then escapes the
// result for HTML).
//
// Shown as an escape, and only these:
//  - the C0 controls U+0000 to U+001F (line feed and tab only when asked:
//    Breaks::Escape) and DEL U+007F, as \x and two lower-case hex digits:
//    ESC is \x1b, a carriage return \x0d;
//  - the C1 controls U+0080 to U+009F (in UTF-8, C2 80 to C2 9F) and the
//    bidirectional embeddings, overrides and isolates U+202A to U+202E and
//    U+2066 to U+2069, as \u and four lower-case hex digits: \u009b,
//    \u202e.
// Everything else is kept as it is, a backslash included (the escape is
// for the eye, not to be read back: the JSON outputs keep the exact text),
// and so is every byte that is not part of valid UTF-8: each output keeps
// its own way with those (see text/utf8.h).
//
// Part of cxr_text, the programs' text helpers on the standard library
// alone. Not installed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cxr::text {

// What becomes of a line feed and a tab: kept in a text of lines (a
// report, a page), escaped in a text that must stay on one line (a cell of
// a table, a header line).
enum class Breaks { Keep, Escape };

// Whether the character cp is shown as an escape.
bool isEscaped(char32_t cp, Breaks breaks);

// text with every character isEscaped names replaced by its escape.
std::string visibleText(std::string_view text, Breaks breaks);
void appendVisible(std::string &out, std::string_view text, Breaks breaks);

// The columns a terminal gives text: one per character, two for an East
// Asian wide or fullwidth character (CJK, Hangul, fullwidth forms, the
// common emoji), one for each byte that is not part of valid UTF-8. For
// aligning the columns of a table of texts made visible.
std::size_t columns(std::string_view text);

}  // namespace cxr::text
