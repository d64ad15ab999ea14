#include "text/time_parse.h"

#include <cstdio>

namespace cxr::text {
namespace {

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = y / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The digits of text[at, at + n) as a number; none when one is not a digit.
std::optional<int64_t> digits(std::string_view text, std::size_t at, std::size_t n) {
    if (at + n > text.size()) return std::nullopt;
    int64_t v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

}  // namespace

std::optional<int64_t> parseTime(std::string_view text) {
    if (text.size() != 10 && text.size() != 20) return std::nullopt;
    const auto y = digits(text, 0, 4), m = digits(text, 5, 2), d = digits(text, 8, 2);
    if (!y || !m || !d || text[4] != '-' || text[7] != '-' || *y < 1970) return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*m < 1 || *m > 12 || *d < 1 || *d > kDays[*m - 1] + (*m == 2 && leap(*y) ? 1 : 0)) return std::nullopt;
    int64_t seconds = daysFromCivil(*y, *m, *d) * kSecondsPerDay;
    if (text.size() == 10) return seconds;
    const auto hh = digits(text, 11, 2), mm = digits(text, 14, 2), ss = digits(text, 17, 2);
    if (text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z' || !hh || !mm || !ss || *hh > 23 ||
        *mm > 59 || *ss > 59)
        return std::nullopt;
    return seconds + *hh * 3600 + *mm * 60 + *ss;
}

std::optional<int64_t> parseTimeBefore(std::string_view text, int64_t now) {
    if (text.size() >= 2 && text.size() <= 6 && (text.back() == 'd' || text.back() == 'h')) {
        const auto n = digits(text, 0, text.size() - 1);
        if (!n) return std::nullopt;
        const int64_t t = now - *n * (text.back() == 'd' ? kSecondsPerDay : 3600);
        return t >= 0 ? std::optional<int64_t>(t) : std::nullopt;
    }
    return parseTime(text);
}

std::string dayText(int64_t day) {
    // civil_from_days
    const int64_t z = day + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp + (mp < 10 ? 3 : -9);
    const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                  static_cast<long long>(d));
    return buf;
}

}  // namespace cxr::text
