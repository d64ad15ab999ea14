// Numbers as the pages show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cxr::site {

// 1234567 -> "1,234,567".
std::string formatCount(uint64_t n);
// Axis labels: "950", "9,500", then "12k", "1.5M", "2G".
std::string formatCompact(uint64_t n);
// A fraction 0..1 in percent with one decimal: "12.3%", "<0.1%" for a
// small share that is not zero, "0%" and "100%" exactly.
std::string formatShare(double fraction);
// A change in percentage points: "+1.2 pp", "\u22120.4 pp", "0.0 pp"; "\u2014" for none.
std::string formatDelta(std::optional<double> points);

// How many rows a table shows: "top 20 of 42 rows" when a limit cut
// rows, else "42 rows" ("1 row").
std::string formatRowsShown(uint64_t shown, uint64_t inSelection);

// The step between axis ticks: 1, 2 or 5 times a power of ten, so that
// about `ticks` steps cover 0..max. At least 1.
uint64_t axisStep(uint64_t max, int ticks);

}  // namespace cxr::site
