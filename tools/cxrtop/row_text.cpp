#include "cxrtop/row_text.h"

#include "text/time_text.h"
#include "text/visible_text.h"
#include "title/title_maker.h"
#include "tree/crash_tree.h"

namespace cxr::tool {

std::string seenText(const std::optional<int64_t> &seconds) {
    return seconds ? cxr::text::isoTime(*seconds) : std::string();
}

std::string topFrameText(const std::vector<cxr::StackFrame> &stack) {
    if (stack.empty()) return "";
    const cxr::StackFrame &e = stack.front();
    return cxr::title::frameText(e.module.value_or(std::string()), e.offset);
}

std::string namedIdText(const cxr::names::IdNames &names, cxr::names::Kind kind, uint32_t id) {
    const std::string *name = names.find(kind, id);
    std::string text = std::to_string(id);
    if (name != nullptr) text += " " + cxr::text::visibleText(*name, cxr::text::Breaks::Escape);
    return text;
}

std::string sessionTypesText(const cxr::names::IdNames &names, const cxr::index::TitleRow &row) {
    std::string text;
    for (const cxr::index::SessionCount &s : row.sessionTypes)
        text += (text.empty() ? "" : ",") + namedIdText(names, cxr::names::Kind::Session, s.sessionType);
    return text;
}

std::string firstVersionText(const cxr::index::TitleRow &row) { return cxr::tree::versionText(row.firstVersion()); }

std::string lastVersionText(const cxr::index::TitleRow &row) { return cxr::tree::versionText(row.lastVersion()); }

}  // namespace cxr::tool
