#include "text/visible_text.h"

#include "text/utf8.h"

namespace cxr::text {
namespace {

// \xHH below U+0080, \uHHHH above (every escaped character is below
// U+10000).
void appendEscape(std::string &out, char32_t cp) {
    static constexpr char kHex[] = "0123456789abcdef";
    const int digits = cp < 0x80 ? 2 : 4;
    out += cp < 0x80 ? "\\x" : "\\u";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

bool isWide(char32_t cp) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range kWide[] = {
        {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF}, {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
        {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF},
        {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const Range &r : kWide)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

}  // namespace

bool isEscaped(char32_t cp, Breaks breaks) {
    if (cp == U'\n' || cp == U'\t') return breaks == Breaks::Escape;
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void appendVisible(std::string &out, std::string_view text, Breaks breaks) {
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeUtf8(text, i, cp);
        if (len == 0) {  // not UTF-8: the byte as it is
            out += text[i];
            ++i;
            continue;
        }
        if (isEscaped(cp, breaks))
            appendEscape(out, cp);
        else
            out.append(text.substr(i, len));
        i += len;
    }
}

std::string visibleText(std::string_view text, Breaks breaks) {
    std::string out;
    appendVisible(out, text, breaks);
    return out;
}

std::size_t columns(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeUtf8(text, i, cp);
        n += len != 0 && isWide(cp) ? 2 : 1;
        i += len != 0 ? len : 1;
    }
    return n;
}

}  // namespace cxr::text
