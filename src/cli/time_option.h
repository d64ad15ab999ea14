// The time options of the programs (cxrindex --seen-at, cxrtop --since,
// --until and --now), read strictly (text/time_parse.h) with one message
// for a value that is not a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cxr::cli {

// The value of option as a time: "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SSZ",
// and with now also "Nd" or "Nh" before it. None, after the line
// "<program>: <option>: ..." on standard error saying what is wanted, for
// anything else (the program then exits kExitUsage).
std::optional<int64_t> timeOption(const std::string &program, const std::string &option, const std::string &value,
                                  std::optional<int64_t> now = std::nullopt);
// The same, the line (with its newline) added to message rather than
// printed.
std::optional<int64_t> timeOption(const std::string &program, const std::string &option, const std::string &value,
                                  std::optional<int64_t> now, std::string &message);

}  // namespace cxr::cli
