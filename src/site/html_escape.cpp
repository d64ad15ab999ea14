#include "site/html_escape.h"

#include <cstdint>

#include "text/utf8.h"
#include "text/visible_text.h"

namespace cxr::site {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isNoncharacter(char32_t cp) { return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE; }

}  // namespace

void appendEscaped(std::string &out, std::string_view text) {
    // No control character is left past this but line feed and tab.
    const std::string shown = cxr::text::visibleText(text, cxr::text::Breaks::Keep);
    out.reserve(out.size() + shown.size());
    for (size_t i = 0; i < shown.size();) {
        const auto c = static_cast<uint8_t>(shown[i]);
        if (c < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&#39;";
                    break;
                default:
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t len = cxr::decodeUtf8(shown, i, cp);
        if (len == 0) {
            appendUtf8(out, kReplacement);
            ++i;
            continue;
        }
        if (isNoncharacter(cp))
            appendUtf8(out, kReplacement);
        else
            out.append(shown.substr(i, len));
        i += len;
    }
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    appendEscaped(out, text);
    return out;
}

}  // namespace cxr::site
