// The title of a stack: entry texts walked with the rules, joined and cut.
#include "title/title_maker.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace cxr::title {

namespace {

// What symbolization puts in place of a function name when it finds none:
// no map for the module, no function at the offset, an address in the
// kernel's half, an offset far beyond the map's last function.
bool isPlaceholder(std::string_view name) {
    for (const std::string_view p : {"(unknown)", "(kernel)", "(addr too large)"})
        if (name == p) return true;
    return false;
}

// The longest head of text that is at most max bytes and does not end
// inside a UTF-8 sequence.
std::string headOf(const std::string &text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t n = max;
    // Back off continuation bytes (at most three) to the start of the
    // sequence the cut falls into.
    for (int i = 0; i < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++i) --n;
    return text.substr(0, n);
}

}  // namespace

std::string frameText(std::string_view module, uint32_t offset) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "@0x%" PRIx32, offset);
    return std::string(module) + buf;
}

std::string entryText(const cxr_t &rec, uint32_t i) {
    const cxr_stack_entry_t &entry = rec.stk[i];
    if (rec.modfunc != nullptr) {
        const char *name = rec.modfunc[i].name;
        if (name != nullptr && *name != '\0' && !isPlaceholder(name)) return name;
    }
    // mod_index 0, and an index beyond the module list, name no module.
    if (entry.mod_index == 0 || entry.mod_index > rec.nmod || rec.mod == nullptr)
        return frameText("", entry.offset_addr);
    // A module without a name reads as the report shows it.
    const char *name = rec.mod[entry.mod_index - 1].name;
    return frameText(name != nullptr && *name != '\0' ? name : tree::kUnknownModule, entry.offset_addr);
}

std::string frameText(const cxr::StackFrame &frame, std::string_view name) {
    if (!name.empty() && !isPlaceholder(name)) return std::string(name);
    if (!frame.module && !frame.crc) return frameText("", frame.offset);
    return frameText(frame.module && !frame.module->empty() ? std::string_view(*frame.module) : tree::kUnknownModule,
                     frame.offset);
}

std::string frameTitle(const std::vector<cxr::StackFrame> &frames, const std::vector<std::string> &names,
                       const Rules &rules) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < frames.size() && i < kMaxEntries; ++i)
        texts.push_back(frameText(frames[i], i < names.size() ? std::string_view(names[i]) : std::string_view()));
    return titleOfTexts(texts, rules);
}

std::string titleOfTexts(const std::vector<std::string> &texts, const Rules &rules) {
    MatchBudget budget;
    return titleOfTexts(texts, rules, budget);
}

std::string titleOfTexts(const std::vector<std::string> &texts, const Rules &rules, MatchBudget &budget) {
    std::string title;
    std::size_t considered = 0;
    for (const std::string &text : texts) {
        if (considered++ == kMaxEntries) break;
        const Verdict verdict = rules.classify(text, budget);
        if (verdict == Verdict::Skip) continue;
        if (title.empty()) {
            // A first text longer than a title is cut on its own.
            title = headOf(text, kMaxTitleBytes);
        } else {
            if (title.size() + std::strlen(kSeparator) + text.size() > kMaxTitleBytes) break;
            title += kSeparator;
            title += text;
        }
        if (verdict == Verdict::End) break;
    }
    return title.empty() ? kEmptyTitle : title;
}

std::string makeTitle(const cxr_t &rec, const Rules &rules) {
    std::vector<std::string> texts;
    const uint32_t n = rec.stk == nullptr ? 0 : rec.nstk;
    for (uint32_t i = 0; i < n && i < kMaxEntries; ++i) texts.push_back(entryText(rec, i));
    return titleOfTexts(texts, rules);
}

std::string symbolizedTitle(cxr_t &rec, cxr_mapcat_t *cat, const Rules &rules) {
    // A symbolization that fails part way leaves the entries it did not
    // reach without names: they give their unsymbolized texts.
    if (cat != nullptr) cxr_getAllInfo(&rec, cat);
    return makeTitle(rec, rules);
}

}  // namespace cxr::title
