// printf into a std::string: the one formatter behind the report, the
// system description parser and the programs' messages.
#pragma once

#include <cstdarg>
#include <string>

namespace cxr::detail {

// Appends the printf output of fmt and ap to out. Throws std::bad_alloc
// when out cannot grow; callers that promise no exception catch it.
void appendFormatV(std::string &out, const char *fmt, std::va_list ap);

// Ends a va_list on every way out of the function that started it:
//   std::va_list ap;
//   va_start(ap, fmt);
//   VaListEnd end{ap};
struct VaListEnd {
    std::va_list &ap;
    ~VaListEnd() { va_end(ap); }
};

}  // namespace cxr::detail
