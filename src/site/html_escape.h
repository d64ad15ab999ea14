// The one way text reaches a page: every text the site shows (titles,
// comments, reports, names, numbers) goes through escapeHtml.
#pragma once

#include <string>
#include <string_view>

namespace cxr::site {

// `text` as HTML text, safe both between tags and inside a quoted attribute
// value. First the characters a terminal would act on become the visible
// escapes of cxr::text::visibleText (line feed and tab kept): ESC shows as
// \x1b, a carriage return as \x0d, U+009B as \u009b, U+202E as \u202e.
// Then & < > " ' become character references, and a byte that is not part
// of valid UTF-8 and a noncharacter become U+FFFD.
std::string escapeHtml(std::string_view text);
void appendEscaped(std::string &out, std::string_view text);

// Text escaped for HTML with a <wbr> where a long name may wrap: after
// the separators of its parts ("!", "@", ".", ":", "/", "\\", ",", ")",
// "|", "_"), never inside a part; a decorated name's "?" stays with the
// part it begins ("?Render@Frame@@..." wraps as "?Render@" "Frame@@").
std::string wrappableHtml(std::string_view text);

}  // namespace cxr::site
