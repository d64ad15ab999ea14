// UTF-8 checked byte by byte: the one place that decides which bytes form
// a valid sequence. The index keeps its texts valid UTF-8 through it; the
// escape of texts for a terminal (text/visible_text.h) and the site decode
// through it.
//
// Part of cxr_text, the programs' text helpers on the standard library
// alone. Not installed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cxr {

// U+FFFD REPLACEMENT CHARACTER, in UTF-8.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Decodes the sequence that starts at text[i] (i < text.size()): returns
// its length (1 to 4) with its code point in cp, or 0 when the bytes there
// are no valid sequence: a continuation byte or a lead byte that leads
// none, a sequence cut short by a byte or by the end of text, an overlong
// form, a surrogate (U+D800 to U+DFFF) or a code point beyond U+10FFFF.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t &cp);

// text with every byte that is not part of a valid sequence replaced by
// U+FFFD, one for each such byte; valid sequences are kept as they are.
std::string validUtf8(std::string_view text);

}  // namespace cxr
