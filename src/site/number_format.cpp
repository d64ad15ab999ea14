/*
 * Turns counts, shares and percentage-point changes into the short strings a page prints, and
 * picks round steps for a chart axis. The functions keep no state and return plain text, not HTML:
 * a result such as "<0.1%" has to be escaped before it goes into markup.
 */
#include "site/number_format.h"

#include <cmath>
#include <cstdio>

namespace cxr::site {

std::string formatCount(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: "1234567" gets one at i = 1
        // and i = 4. Without the i > 0 test "123" would start with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string formatCompact(uint64_t n) {
    if (n < 10000) return formatCount(n);
    static const struct {
        uint64_t unit;
        const char *suffix;
    } units[] = {{1000000000000000000ull, "E"}, {1000000000000000ull, "P"}, {1000000000000ull, "T"},
                 {1000000000ull, "G"},          {1000000ull, "M"},          {1000ull, "k"}};
    for (const auto &u : units) {
        if (n < u.unit) continue;
        const uint64_t whole = n / u.unit;
        // Cut, not rounded: 1990000 gives whole 1 and tenth 9, so "1.9M".
        const uint64_t tenth = (n % u.unit) / (u.unit / 10);
        std::string s = std::to_string(whole);
        if (whole < 10 && tenth != 0) s.append(".").append(std::to_string(tenth));
        return s + u.suffix;
    }
    return formatCount(n);
}

std::string formatShare(double fraction) {
    // Written as a negation so that NaN, too, ends here.
    if (!(fraction > 0)) return "0%";
    if (fraction >= 1) return "100%";
    const double percent = fraction * 100;
    // Anything smaller would print as "0.0%".
    if (percent < 0.05) return "<0.1%";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", percent);
    // Rounding up to 100.0 would claim the whole.
    if (std::string(buf) == "100.0%") return ">99.9%";
    return buf;
}

std::string formatDelta(std::optional<double> points) {
    if (!points || !std::isfinite(*points)) return "\u2014";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", std::fabs(*points));
    const std::string magnitude = buf;
    // Tested after rounding, so -0.04 gets no minus sign.
    if (magnitude == "0.0") return "0.0 pp";
    return (*points > 0 ? "+" : "\u2212") + magnitude + " pp";
}

uint64_t axisStep(uint64_t max, int ticks) {
    if (ticks < 1) ticks = 1;
    const uint64_t t = static_cast<uint64_t>(ticks);
    // Division rounded up without a sum that could overflow: 42 over 5 ticks gives 9, and the step
    // becomes 10.
    const uint64_t rough = max / t + (max % t != 0);
    uint64_t power = 1;
    while (true) {
        for (uint64_t m : {1, 2, 5}) {
            if (m * power >= rough) return m * power;
        }
        // Reached with power at 10^18; ten times that still fits 64 bits, a further factor of ten
        // would not.
        if (power > UINT64_MAX / 100) return power * 10;
        power *= 10;
    }
}

std::string formatRowsShown(uint64_t shown, uint64_t inSelection) {
    // A total below the rows shown, such as one left at 0, counts as no cut.
    const uint64_t all = inSelection > shown ? inSelection : shown;
    const std::string rows = formatCount(all) + (all == 1 ? " row" : " rows");
    return shown < all ? "top " + formatCount(shown) + " of " + rows : rows;
}

}  // namespace cxr::site
