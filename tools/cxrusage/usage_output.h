// What cxrusage list prints: the summary per session type and version, or
// the rows by day with the missing days, as a table or as JSON Lines.
#pragma once

#include <cstdio>
#include <vector>

#include "usage/usage_listing.h"

namespace cxr::tool {

void printSummaries(const std::vector<usage::UsageSummary> &list, bool json, std::FILE *out);

// Prints items one by one (as visitUsageDays gives them); the header of
// the table comes before the first.
class DayPrinter {
public:
    DayPrinter(bool json, std::FILE *out) : json_(json), out_(out) {}
    void print(const usage::UsageDayItem &item);
    bool printedAny() const { return printed_; }

private:
    bool json_;
    std::FILE *out_;
    bool printed_ = false;
};

}  // namespace cxr::tool
