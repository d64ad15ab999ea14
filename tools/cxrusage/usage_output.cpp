#include "cxrusage/usage_output.h"

#include <string>

#include <nlohmann/json.hpp>

#include "text/time_parse.h"

namespace cxr::tool {
namespace {

// The missing days shown on a table's line; JSON gives them all.
constexpr std::size_t kMissingShown = 8;

std::string rangeText(const usage::DayRange &r) {
    return r.first == r.last ? text::dayText(r.first) : text::dayText(r.first) + ".." + text::dayText(r.last);
}

nlohmann::json rangeJson(const usage::DayRange &r) {
    return {{"from", text::dayText(r.first)}, {"to", text::dayText(r.last)}};
}

nlohmann::json countJson(const std::optional<int64_t> &n) { return n ? nlohmann::json(*n) : nlohmann::json(nullptr); }

std::string countText(const std::optional<int64_t> &n) { return n ? std::to_string(*n) : "-"; }

void printLine(std::FILE *out, const nlohmann::json &j) {
    std::fprintf(out, "%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // namespace

void printSummaries(const std::vector<usage::UsageSummary> &list, bool json, std::FILE *out) {
    if (json) {
        for (const auto &s : list) {
            nlohmann::json missing = nlohmann::json::array();
            for (const auto &r : s.missing) missing.push_back(rangeJson(r));
            printLine(out, {{"session_type", s.session},
                            {"version", tree::versionText(s.version)},
                            {"first", text::dayText(s.span.first)},
                            {"last", text::dayText(s.span.last)},
                            {"days", s.days},
                            {"missing_days", s.missingDays},
                            {"missing", missing},
                            {"sessions", s.sessions},
                            {"user_days", countJson(s.userDays)},
                            {"minutes", countJson(s.minutes)}});
        }
        return;
    }
    std::fprintf(out, "%-7s %-11s %-10s %-10s %5s %7s %14s %14s %16s\n", "SESSION", "VERSION", "FIRST", "LAST", "DAYS",
                 "MISSING", "SESSIONS", "USER-DAYS", "MINUTES");
    for (const auto &s : list) {
        std::fprintf(out, "%-7u %-11s %-10s %-10s %5lld %7lld %14lld %14s %16s\n", unsigned{s.session},
                     tree::versionText(s.version).c_str(), text::dayText(s.span.first).c_str(),
                     text::dayText(s.span.last).c_str(), static_cast<long long>(s.days),
                     static_cast<long long>(s.missingDays), static_cast<long long>(s.sessions),
                     countText(s.userDays).c_str(), countText(s.minutes).c_str());
        if (s.missing.empty()) continue;
        std::string days;
        for (std::size_t i = 0; i < s.missing.size() && i < kMissingShown; ++i)
            days += (i == 0 ? "" : ", ") + rangeText(s.missing[i]);
        if (s.missing.size() > kMissingShown)
            days += " and " + std::to_string(s.missing.size() - kMissingShown) + " more (--json lists them all)";
        std::fprintf(out, "  missing: %s\n", days.c_str());
    }
}

void DayPrinter::print(const usage::UsageDayItem &item) {
    const std::string version = tree::versionText(item.version);
    if (json_) {
        nlohmann::json j{{"session_type", item.session}, {"version", version}};
        if (item.row) {
            j["date"] = text::dayText(item.row->day);
            j["sessions"] = item.row->sessions;
            j["users"] = countJson(item.row->users);
            j["minutes"] = countJson(item.row->minutes);
        } else {
            j["missing"] = rangeJson(item.missing);
        }
        printLine(out_, j);
        printed_ = true;
        return;
    }
    if (!printed_)
        std::fprintf(out_, "%-7s %-11s %-22s %14s %14s %16s\n", "SESSION", "VERSION", "DATE", "SESSIONS", "USERS",
                     "MINUTES");
    printed_ = true;
    if (item.row)
        std::fprintf(out_, "%-7u %-11s %-22s %14lld %14s %16s\n", unsigned{item.session}, version.c_str(),
                     text::dayText(item.row->day).c_str(), static_cast<long long>(item.row->sessions),
                     countText(item.row->users).c_str(), countText(item.row->minutes).c_str());
    else
        std::fprintf(out_, "%-7u %-11s %-22s %14s\n", unsigned{item.session}, version.c_str(),
                     rangeText(item.missing).c_str(), "missing");
}

}  // namespace cxr::tool
