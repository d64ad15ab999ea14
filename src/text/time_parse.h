// Reading the times users give on command lines: strictly, one of the
// forms below, UTC, in the years 1970 to 9999; anything else is refused.
// Days are UTC days, numbered from 1970-01-01 (day 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cxr::text {

inline constexpr int64_t kSecondsPerDay = 86400;

// "YYYY-MM-DD" (its midnight) or "YYYY-MM-DDTHH:MM:SSZ" as seconds since
// the epoch; none for any other text or a date that does not exist.
std::optional<int64_t> parseTime(std::string_view text);

// A time as parseTime reads it, or "Nd" / "Nh" (N whole days or hours,
// 0 to 99999) before now; none otherwise.
std::optional<int64_t> parseTimeBefore(std::string_view text, int64_t now);

// The day a time lies in, and the day's "YYYY-MM-DD".
inline int64_t dayOf(int64_t seconds) {
    return seconds >= 0 ? seconds / kSecondsPerDay : -((-seconds + kSecondsPerDay - 1) / kSecondsPerDay);
}
std::string dayText(int64_t day);

}  // namespace cxr::text
