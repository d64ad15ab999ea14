#include "record_facts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cxr_cxx/record_text.h"

namespace cxr_index {
namespace {

// How many display-card entries lead the description (after its "@@##"
// comment): entries "name,driver,ms,ls" separated by '|', read as the
// library's description formatter reads them, one formatted line each.
std::size_t cardEntries(const char *desc) {
    std::size_t n = 0;
    for (const char *cur = desc; cur != nullptr; ++n) {
        const char *c1 = std::strchr(cur, ',');
        const char *c2 = c1 != nullptr ? std::strchr(c1 + 1, ',') : nullptr;
        unsigned long ms = 0, ls = 0;
        if (c2 == nullptr || std::sscanf(c2, ",%lx,%lx", &ms, &ls) != 2) break;
        const char *bar = std::strchr(cur, '|');
        cur = bar != nullptr ? bar + 1 : nullptr;
    }
    return n;
}

// Splits the system description into its adapter lines and the
// operating-system text (the free text behind the adapters).
void systemLines(const char *sysDesc, RecordFacts &facts) {
    if (sysDesc == nullptr || *sysDesc == '\0') return;
    const std::string formatted = cxr::parseSystemDescription(sysDesc).text;
    const char *sep = std::strstr(sysDesc, "@@##");
    std::size_t cards = cardEntries(sep != nullptr ? sep + 4 : sysDesc);
    // Each formatted line starts with a space and ends with a newline.
    std::string rest;
    for (const char *p = formatted.c_str(); *p != '\0';) {
        const char *nl = std::strchr(p, '\n');
        const std::size_t n = nl != nullptr ? static_cast<std::size_t>(nl - p) : std::strlen(p);
        std::string_view line(p, n);
        if (cards > 0) {
            if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            facts.adapters.push_back(validUtf8(line));
            --cards;
        } else {
            if (!rest.empty()) rest += '\n';
            rest.append(line);
        }
        p += n + (nl != nullptr ? 1 : 0);
    }
    std::string_view sys(rest);
    if (!sys.empty() && sys.front() == ' ') sys.remove_prefix(1);
    if (!sys.empty()) facts.system = validUtf8(sys);
}

}  // namespace

RecordFacts recordFacts(const cxr_t &rec) {
    RecordFacts facts;
    facts.code = rec.retcode;
    facts.platform = rec.app.platform;
    facts.language = rec.app.language;
    for (uint32_t i = 0; i < rec.ninfo; ++i) {
        const cxr_info_t &item = rec.info[i];
        if (item.id == CXR_INFO_COMMENT && item.data != nullptr)
            facts.comments.push_back(validUtf8(static_cast<const char *>(item.data)));
    }
    systemLines(rec.systemDesc, facts);
    return facts;
}

std::vector<StackEntry> recordStack(const cxr_t &rec) {
    std::vector<StackEntry> stack;
    for (uint32_t i = 0; i < rec.nstk; ++i) {
        const cxr_stack_entry_t &e = rec.stk[i];
        StackEntry entry;
        entry.offset = e.offset_addr;
        if (e.mod_index != 0 && e.mod_index <= rec.nmod) {
            const cxr_modfile_t &mod = rec.mod[e.mod_index - 1];
            entry.module = validUtf8(mod.name != nullptr ? mod.name : "");
            entry.crc = mod.crc;
        }
        stack.push_back(std::move(entry));
    }
    return stack;
}

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        std::size_t len = 0;
        uint32_t min = 0;
        if (c < 0x80) len = 1;
        else if ((c & 0xE0) == 0xC0) len = 2, min = 0x80;
        else if ((c & 0xF0) == 0xE0) len = 3, min = 0x800;
        else if ((c & 0xF8) == 0xF0) len = 4, min = 0x10000;
        bool ok = len != 0 && i + len <= n;
        uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        ok = ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace cxr_index
