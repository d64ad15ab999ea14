// The one text of a time the programs print: UTC, to the second,
// "YYYY-MM-DDTHH:MM:SSZ".
#pragma once

#include <cstdint>
#include <string>

namespace cxr::text {

// seconds since the epoch as "YYYY-MM-DDTHH:MM:SSZ"; empty for a time
// gmtime cannot represent.
std::string isoTime(int64_t seconds);

}  // namespace cxr::text
