#include "cxrtop/row_text.h"

#include <ctime>

#include "title/title_maker.h"
#include "tree/crash_tree.h"

namespace cxr::tool {

std::string isoTime(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string seenText(const std::optional<int64_t> &seconds) { return seconds ? isoTime(*seconds) : std::string(); }

std::string topFrameText(const std::vector<cxr::StackFrame> &stack) {
    if (stack.empty()) return "";
    const cxr::StackFrame &e = stack.front();
    return cxr::title::frameText(e.module.value_or(std::string()), e.offset);
}

std::string firstVersionText(const cxr::index::TitleRow &row) { return cxr::tree::versionText(row.firstVersion()); }

std::string lastVersionText(const cxr::index::TitleRow &row) { return cxr::tree::versionText(row.lastVersion()); }

}  // namespace cxr::tool
