// The one way text reaches a page: every text the site shows (titles,
// comments, reports, names, numbers) goes through escapeHtml.
#pragma once

#include <string>
#include <string_view>

namespace cxr::site {

// `text` as HTML text, safe both between tags and inside a quoted attribute
// value: & < > " ' become character references; a byte that is not part of
// valid UTF-8 becomes U+FFFD; a control character is shown by its picture
// (U+2400...: NUL as U+2400, DEL as U+2421) except tab, line feed and
// carriage return; C1 controls and noncharacters become U+FFFD.
std::string escapeHtml(std::string_view text);
void appendEscaped(std::string &out, std::string_view text);

}  // namespace cxr::site
