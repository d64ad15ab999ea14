#include "cli/time_option.h"

#include <cstdio>

#include "text/time_parse.h"
#include "text/visible_text.h"

namespace cxr::cli {

std::optional<int64_t> timeOption(const std::string &program, const std::string &option, const std::string &value,
                                  std::optional<int64_t> now) {
    const std::optional<int64_t> t = now ? text::parseTimeBefore(value, *now) : text::parseTime(value);
    if (!t)
        std::fprintf(stderr, "%s: %s: wants a UTC time, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ%s, not \"%s\"\n",
                     program.c_str(), option.c_str(), now ? ", or Nd or Nh before now" : "",
                     text::visibleText(value, text::Breaks::Escape).c_str());
    return t;
}

}  // namespace cxr::cli
