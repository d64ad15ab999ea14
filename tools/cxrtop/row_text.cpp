#include "cxrtop/row_text.h"

#include "text/time_text.h"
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

std::string firstVersionText(const cxr::index::TitleRow &row) { return cxr::tree::versionText(row.firstVersion()); }

std::string lastVersionText(const cxr::index::TitleRow &row) { return cxr::tree::versionText(row.lastVersion()); }

}  // namespace cxr::tool
