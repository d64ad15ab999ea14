#include "cxr_cxx/format.h"

#include <cstdarg>

#include "util/text_format.h"

namespace cxr {

std::string format(const char *fmt, ...) {
    std::string out;
    std::va_list ap;
    va_start(ap, fmt);
    cxr::detail::VaListEnd end{ap};
    cxr::detail::appendFormatV(out, fmt, ap);
    return out;
}

}  // namespace cxr
