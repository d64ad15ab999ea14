#include "usage/usage_listing.h"

#include "ingest/index_checks.h"
#include "usage/usage_store.h"

namespace cxr::usage {
namespace {

// Walks the rows of window by session type and version: for each, its
// rows and the missing days before, between and after them, then its end.
class KeyWalk {
public:
    struct Visitor {
        std::function<void(const UsageRow &)> row;
        std::function<void(uint16_t, tree::Version, DayRange)> gap;
        std::function<void(uint16_t, tree::Version, DayRange)> end;  // with the key's span
    };

    KeyWalk(const DayWindow &window, Visitor visitor) : window_(window), visitor_(std::move(visitor)) {}

    void add(const UsageRow &r) {
        if (open_ && (r.session != session_ || r.version != version_)) finish();
        if (!open_) {
            open_ = true;
            session_ = r.session;
            version_ = r.version;
            first_ = window_.from.value_or(r.day);
            next_ = first_;
        }
        if (r.day > next_) visitor_.gap(session_, version_, {next_, r.day - 1});
        visitor_.row(r);
        next_ = r.day + 1;
    }

    void finish() {
        if (!open_) return;
        const int64_t last = window_.to.value_or(next_ - 1);
        if (last >= next_) visitor_.gap(session_, version_, {next_, last});
        visitor_.end(session_, version_, {first_, last});
        open_ = false;
    }

private:
    DayWindow window_;
    Visitor visitor_;
    bool open_ = false;
    uint16_t session_ = 0;
    tree::Version version_;
    int64_t first_ = 0, next_ = 0;
};

void add(int64_t &sum, int64_t n, db::Database &db) { index::addCount(db.name(), sum, n); }

}  // namespace

std::vector<UsageSummary> summarizeUsage(db::Database &db, const DayWindow &window) {
    std::vector<UsageSummary> out;
    UsageSummary current;
    bool users = true, minutes = true;
    int64_t userDays = 0, minuteSum = 0;
    KeyWalk walk(window, {[&](const UsageRow &r) {
                              ++current.days;
                              add(current.sessions, r.sessions, db);
                              users = users && r.users;
                              minutes = minutes && r.minutes;
                              if (r.users) add(userDays, *r.users, db);
                              if (r.minutes) add(minuteSum, *r.minutes, db);
                          },
                          [&](uint16_t, tree::Version, DayRange gap) {
                              current.missing.push_back(gap);
                              current.missingDays += gap.length();
                          },
                          [&](uint16_t session, tree::Version version, DayRange span) {
                              current.session = session;
                              current.version = version;
                              current.span = span;
                              if (users) current.userDays = userDays;
                              if (minutes) current.minutes = minuteSum;
                              out.push_back(std::move(current));
                              current = {};
                              users = minutes = true;
                              userDays = minuteSum = 0;
                          }});
    visitUsage(db, window.from, window.to, [&](const UsageRow &r) { walk.add(r); });
    walk.finish();
    return out;
}

void visitUsageDays(db::Database &db, const DayWindow &window, const std::function<void(const UsageDayItem &)> &visit) {
    KeyWalk walk(window, {[&](const UsageRow &r) {
                              visit({r.session, r.version, r, {}});
                          },
                          [&](uint16_t session, tree::Version version, DayRange gap) {
                              visit({session, version, std::nullopt, gap});
                          },
                          [](uint16_t, tree::Version, DayRange) {}});
    visitUsage(db, window.from, window.to, [&](const UsageRow &r) { walk.add(r); });
    walk.finish();
}

}  // namespace cxr::usage
