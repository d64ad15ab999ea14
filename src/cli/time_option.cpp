#include "cli/time_option.h"

#include <cstdio>

#include "text/time_parse.h"
#include "text/visible_text.h"

namespace cxr::cli {

std::optional<int64_t> timeOption(const std::string &program, const std::string &option, const std::string &value,
                                  std::optional<int64_t> now, std::string &message) {
    const std::optional<int64_t> t = now ? text::parseTimeBefore(value, *now) : text::parseTime(value);
    if (!t)
        message += program + ": " + option + ": wants a UTC time, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ" +
                   (now ? ", or Nd or Nh before now" : "") + ", not \"" +
                   text::visibleText(value, text::Breaks::Escape) + "\"\n";
    return t;
}

std::optional<int64_t> timeOption(const std::string &program, const std::string &option, const std::string &value,
                                  std::optional<int64_t> now) {
    std::string message;
    const std::optional<int64_t> t = timeOption(program, option, value, now, message);
    std::fputs(message.c_str(), stderr);
    return t;
}

}  // namespace cxr::cli
