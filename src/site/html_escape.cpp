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

namespace {

bool isSeparator(char c) { return std::string_view("!@.:/\\,)|_").find(c) != std::string_view::npos; }
bool isWordChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

std::string wrappableHtml(std::string_view text) {
    std::string html;
    size_t start = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (!isSeparator(text[i]) || isSeparator(text[i + 1])) continue;
        // Only before a part with a letter or digit of its own, so that
        // neither a lone "?" nor a lone separator goes to the next line.
        size_t end = i + 1;
        while (end < text.size() && !isSeparator(text[end]) && text[end] != ' ') ++end;
        bool word = false;
        for (size_t k = i + 1; k < end; ++k) word = word || isWordChar(text[k]);
        if (!word || i + 1 - start < 2) continue;
        html += escapeHtml(text.substr(start, i + 1 - start)) + "<wbr>";
        start = i + 1;
    }
    return html + escapeHtml(text.substr(start));
}

}  // namespace cxr::site
