#include "ingest/record_facts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cxr_cxx/record_text.h"
#include "text/utf8.h"

namespace cxr::index {
namespace {

// Splits the system description into its adapter lines and the
// operating-system text (the free text behind the adapters).
void systemLines(const char *sysDesc, RecordFacts &facts) {
    if (sysDesc == nullptr || *sysDesc == '\0') return;
    const cxr::SystemDescription desc = cxr::parseSystemDescription(sysDesc);
    const std::string &formatted = desc.text;
    std::size_t cards = desc.cards;
    // Each formatted line starts with a space and ends with a newline.
    std::string rest;
    for (const char *p = formatted.c_str(); *p != '\0';) {
        const char *nl = std::strchr(p, '\n');
        const std::size_t n = nl != nullptr ? static_cast<std::size_t>(nl - p) : std::strlen(p);
        std::string_view line(p, n);
        if (cards > 0) {
            if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            facts.adapters.push_back(cxr::validUtf8(line));
            --cards;
        } else {
            if (!rest.empty()) rest += '\n';
            rest.append(line);
        }
        p += n + (nl != nullptr ? 1 : 0);
    }
    std::string_view sys(rest);
    if (!sys.empty() && sys.front() == ' ') sys.remove_prefix(1);
    if (!sys.empty()) facts.system = cxr::validUtf8(sys);
}

}  // namespace

std::string moduleText(const std::string &name, uint32_t crc) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(crc));
    return name + " " + hex;
}

RecordFacts recordFacts(const cxr_t &rec) {
    RecordFacts facts;
    facts.code = rec.retcode;
    facts.platform = rec.app.platform;
    facts.language = rec.app.language;
    // A record decoded short of memory can hold a count without its array.
    const uint32_t ninfo = rec.info != nullptr ? rec.ninfo : 0;
    for (uint32_t i = 0; i < ninfo; ++i) {
        const cxr_info_t &item = rec.info[i];
        if (item.id == CXR_INFO_COMMENT && item.data != nullptr)
            facts.comments.push_back(cxr::validUtf8(static_cast<const char *>(item.data)));
    }
    systemLines(rec.systemDesc, facts);
    const uint32_t nmod = rec.mod != nullptr ? rec.nmod : 0;
    for (uint32_t i = 0; i < nmod; ++i) {
        const cxr_modfile_t &mod = rec.mod[i];
        facts.modules.push_back(moduleText(cxr::validUtf8(mod.name != nullptr ? mod.name : ""), mod.crc));
    }
    // A module listed twice is loaded once.
    std::sort(facts.modules.begin(), facts.modules.end());
    facts.modules.erase(std::unique(facts.modules.begin(), facts.modules.end()), facts.modules.end());
    return facts;
}

std::vector<cxr::StackFrame> recordStack(const cxr_t &rec) {
    std::vector<cxr::StackFrame> stack;
    // A record decoded short of memory can hold a count without its
    // array: no stack, or entries without modules.
    const uint32_t nstk = rec.stk != nullptr ? rec.nstk : 0;
    const uint32_t nmod = rec.mod != nullptr ? rec.nmod : 0;
    for (uint32_t i = 0; i < nstk; ++i) {
        const cxr_stack_entry_t &e = rec.stk[i];
        cxr::StackFrame entry;
        entry.offset = e.offset_addr;
        if (e.mod_index != 0 && e.mod_index <= nmod) {
            const cxr_modfile_t &mod = rec.mod[e.mod_index - 1];
            entry.module = cxr::validUtf8(mod.name != nullptr ? mod.name : "");
            entry.crc = mod.crc;
        }
        stack.push_back(std::move(entry));
    }
    return stack;
}

}  // namespace cxr::index
