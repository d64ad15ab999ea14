#include "usage/usage_store.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <tuple>

#include "ingest/index_checks.h"
#include "text/time_parse.h"

namespace cxr::usage {
namespace {

// Two importers of usage into one database take turns, so that both see
// the rows the other replaced.
const char *const kUsageLock = "cxr usage import";

void bindCount(db::Statement &st, int index, const std::optional<int64_t> &n) {
    if (n)
        st.bind(index, *n);
    else
        st.bindNull(index);
}

}  // namespace

ImportSummary importUsage(db::Database &db, const std::vector<UsageRow> &rows, int64_t importedAt) {
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rows[a].day < rows[b].day; });

    ImportSummary summary;
    db::Transaction tx(db);
    db.lockTransaction(kUsageLock);
    auto held = db.prepare("SELECT session_type, major, minor FROM usage_days WHERE day = $1");
    auto remove =
        db.prepare("DELETE FROM usage_days WHERE day = $1 AND session_type = $2 AND major = $3 AND minor = $4");
    auto insert = db.prepare(
        "INSERT INTO usage_days (day, session_type, major, minor, sessions, users, minutes, imported_at)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8)");
    for (std::size_t begin = 0; begin < order.size();) {
        const int64_t day = rows[order[begin]].day;
        std::size_t end = begin;
        std::set<uint16_t> sessions;
        std::set<tree::Version> versions;
        for (; end < order.size() && rows[order[end]].day == day; ++end) {
            sessions.insert(rows[order[end]].session);
            versions.insert(rows[order[end]].version);
        }
        // The day's rows of the session types and versions the file names
        // go, whether the file gives them again or not.
        std::vector<std::tuple<int64_t, int64_t, int64_t>> gone;
        held->with(day);
        while (held->step()) {
            const int64_t session = held->int64(0), major = held->int64(1), minor = held->int64(2);
            const bool named =
                sessions.contains(static_cast<uint16_t>(session)) &&
                versions.contains(tree::Version{static_cast<uint16_t>(major), static_cast<uint16_t>(minor)});
            if (named) gone.emplace_back(session, major, minor);
        }
        held->reset();
        for (const auto &[session, major, minor] : gone) remove->with(day, session, major, minor).run();
        summary.replaced += static_cast<int64_t>(gone.size());

        for (std::size_t i = begin; i < end; ++i) {
            const UsageRow &r = rows[order[i]];
            insert->with(r.day, r.session, r.version.major, r.version.minor, r.sessions);
            bindCount(*insert, 6, r.users);
            bindCount(*insert, 7, r.minutes);
            insert->bind(8, importedAt);
            insert->run();
        }
        summary.rows += static_cast<int64_t>(end - begin);
        ++summary.days;
        begin = end;
    }
    tx.commit();
    return summary;
}

void visitUsage(db::Database &db, std::optional<int64_t> fromDay, std::optional<int64_t> toDay,
                const std::function<void(const UsageRow &)> &visit) {
    // Bounds past any day stand for the bounds not given.
    auto st = db.prepare(
        "SELECT session_type, major, minor, day, sessions, users, minutes FROM usage_days"
        " WHERE day >= $1 AND day <= $2 ORDER BY session_type, major, minor, day");
    st->with(fromDay.value_or(INT64_MIN), toDay.value_or(INT64_MAX));
    const std::string &name = db.name();
    const auto id = [&](int column) {
        const int64_t n = st->int64(column);
        if (n < 0 || n > 65535) index::throwDamaged(name, "a usage row's session type or version out of range");
        return static_cast<uint16_t>(n);
    };
    while (st->step()) {
        UsageRow r;
        r.session = id(0);
        r.version = {id(1), id(2)};
        r.day = st->int64(3);
        if (r.day < 0 || r.day > index::kLastIndexTime / text::kSecondsPerDay)
            index::throwDamaged(name, "a usage row's day outside the years 1970 to 9999");
        r.sessions = index::checkedCount(name, st->int64(4));
        if (!st->isNull(5)) r.users = index::checkedCount(name, st->int64(5));
        if (!st->isNull(6)) r.minutes = index::checkedCount(name, st->int64(6));
        visit(r);
    }
    st->reset();
}

}  // namespace cxr::usage
