#include "text/format.h"

#include <cstdarg>
#include <cstdio>

namespace cxr {
namespace {

// Ends a va_list on every way out of the function that started it.
struct VaListEnd {
    std::va_list &ap;
    ~VaListEnd() { va_end(ap); }
};

}  // namespace

std::string format(const char *fmt, ...) {
    std::string out;
    std::va_list ap;
    va_start(ap, fmt);
    VaListEnd end{ap};
    std::va_list measure;
    va_copy(measure, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (n <= 0) return out;
    // One byte more for the terminator vsnprintf writes; dropped after.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace cxr
