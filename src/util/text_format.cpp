#include "util/text_format.h"

#include <cstdio>

namespace cxr::detail {

void appendFormatV(std::string &out, const char *fmt, std::va_list ap) {
    std::va_list measure;
    va_copy(measure, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (n <= 0) return;
    const std::size_t old = out.size();
    // One byte more for the terminator vsnprintf writes; dropped after.
    out.resize(old + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(&out[old], static_cast<std::size_t>(n) + 1, fmt, ap);
    out.resize(old + static_cast<std::size_t>(n));
}

}  // namespace cxr::detail
