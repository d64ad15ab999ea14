#include "query/window_table.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "ingest/index_checks.h"
#include "query/selection_sql.h"
#include "text/time_parse.h"

namespace cxr::index {
namespace {

using namespace query_sql;
using tree::Version;

// A title's crashes per day from the first day read, its sums in the
// window, and the signatures with crashes in it.
struct TitleDays {
    std::vector<int64_t> crashes;
    TitleSums window;
    std::set<uint32_t> signatures;
};
struct TitleKeyHash {
    std::size_t operator()(const TitleKey &k) const {
        return std::hash<std::string>()(k.second) ^ (static_cast<std::size_t>(k.first) * 0x9E3779B97F4A7C15ull);
    }
};
using DaysByTitle = std::unordered_map<TitleKey, TitleDays, TitleKeyHash>;

// A day of a file's history as the index holds it, checked where it is
// counted (only the selection's files count).
struct HistoryDay {
    int64_t file = 0, day = 0, crashes = 0, frames = 0;
};

// The history rows of the days [from, end), of every file, read from the
// index on day alone, in the order of their files.
class FileHistory {
public:
    FileHistory(db::Database &db, int64_t from, int64_t end) {
        readingSums(db.name(), [&] {
            auto st = db.prepare(
                "SELECT d.file_id, d.day, d.crashes, d.frames FROM file_days d WHERE d.day >= $1 AND d.day < $2");
            st->bind(1, from);
            st->bind(2, end);
            while (st->step()) days_.push_back({st->int64(0), st->int64(1), st->int64(2), st->int64(3)});
            st->reset();
        });
        std::stable_sort(days_.begin(), days_.end(),
                         [](const HistoryDay &a, const HistoryDay &b) { return a.file < b.file; });
    }

    // The days of one file (none: empty).
    std::span<const HistoryDay> of(int64_t file) const {
        const auto [first, last] =
            std::equal_range(days_.begin(), days_.end(), HistoryDay{file, 0, 0, 0},
                             [](const HistoryDay &a, const HistoryDay &b) { return a.file < b.file; });
        return {first, last};
    }

private:
    std::vector<HistoryDay> days_;
};

// The selection's files with history on the days [$n+1, $n+2), each once:
// its id, its bucket's key and, withTitle, the bucket's title. Each file
// is read through its key, in the order of the keys.
struct FileCol {
    enum : int { id, session, major, minor, signature, title };
};
std::string historyFilesSql(const Where &w, bool withTitle) {
    const int n = w.params();
    std::string condition = "f.id IN (SELECT d.file_id FROM file_days d WHERE d.day >= $" + std::to_string(n + 1) +
                            " AND d.day < $" + std::to_string(n + 2) + ")";
    if (withTitle)
        condition +=
            " AND b.session_type = f.session_type AND b.major = f.major AND b.minor = f.minor"
            " AND b.signature = f.signature";
    return std::string("SELECT f.id, ") + kKey +
           (withTitle ? ", b.title FROM files f CROSS JOIN buckets b" : " FROM files f") + w.andAlso(condition);
}

// The first day of a title's history in the selection: of one session
// type, or with merged of any (each session type with files, so that the
// title's buckets are found through their index by session type and
// title).
std::string firstDaySql(const Where &w, bool merged) {
    const int n = w.params();
    const std::string title =
        merged
            ? "b.session_type IN (SELECT v.session_type FROM version_buckets v) AND b.title = $" + std::to_string(n + 1)
            : "b.session_type = $" + std::to_string(n + 1) + " AND b.title = $" + std::to_string(n + 2);
    return "SELECT MIN(d.day) FROM buckets b CROSS JOIN files f CROSS JOIN file_days d" +
           w.andAlso(title +
                     " AND f.session_type = b.session_type AND f.major = b.major AND f.minor = b.minor"
                     " AND f.signature = b.signature AND d.file_id = f.id");
}

const char *const kUntitled =
    ": buckets without a title yet (cxrindex is making them); a window of days is read once every bucket has one";

// Ranks of titles by their counts (only those above 0), as rankTitles
// ranks them.
std::map<TitleKey, int64_t> ranksOf(const std::map<TitleKey, int64_t> &counts) {
    std::vector<TitleRank> ranked;
    for (const auto &[key, n] : counts)
        if (n > 0) ranked.push_back({key.first, key.second, n});
    rankTitles(ranked, 0);
    std::map<TitleKey, int64_t> out;
    // The rank is the position after sorting, counted from 1, so titles with equal counts still
    // get different ranks.
    for (std::size_t i = 0; i < ranked.size(); ++i)
        out[{ranked[i].session, ranked[i].title}] = static_cast<int64_t>(i) + 1;
    return out;
}

// The first day of a bucket's history in the selection.
std::string bucketFirstDaySql(const Where &w) {
    const int n = w.params();
    return "SELECT MIN(d.day) FROM files f CROSS JOIN file_days d" +
           w.andAlso("f.session_type = $" + std::to_string(n + 1) + " AND f.major = $" + std::to_string(n + 2) +
                     " AND f.minor = $" + std::to_string(n + 3) + " AND f.signature = $" + std::to_string(n + 4) +
                     " AND d.file_id = f.id");
}

using BucketKey = std::tuple<int64_t, int64_t, int64_t, int64_t>;  // session type, major, minor, signature

// Ranks buckets by their counts (only those above 0) as loadRanked does:
// most crashes first, then signature, session type and version.
std::vector<BucketKey> rankBuckets(const std::map<BucketKey, int64_t> &counts) {
    std::vector<std::pair<int64_t, BucketKey>> ranked;
    for (const auto &[key, n] : counts)
        if (n > 0) ranked.push_back({n, key});
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first) return a.first > b.first;
        const BucketKey &x = a.second, &y = b.second;
        return std::tie(std::get<3>(x), std::get<0>(x), std::get<1>(x), std::get<2>(x)) <
               std::tie(std::get<3>(y), std::get<0>(y), std::get<1>(y), std::get<2>(y));
    });
    std::vector<BucketKey> out;
    out.reserve(ranked.size());
    for (const auto &[n, key] : ranked) out.push_back(key);
    return out;
}

// A row's figures of the window: its last n days of crashes (daily, the
// last day last), and with compare its crashes and rank in the previous
// window; its spike when it has one. The same for rows by title and by
// bucket, each with its own key.
template <typename Key>
WindowFigures rowFigures(const std::vector<int64_t> &daily, int64_t n, bool compare, const Key &key, int64_t rank,
                         const std::map<Key, int64_t> &previous, const std::map<Key, int64_t> &previousRanks,
                         const std::map<Key, Spike> &spiking) {
    WindowFigures f;
    f.daily.assign(daily.end() - n, daily.end());
    if (compare) {
        if (const auto it = previous.find(key); it != previous.end()) f.previousCount = it->second;
        if (const auto it = previousRanks.find(key); it != previousRanks.end()) {
            f.previousRank = it->second;
            f.rankChange = it->second - rank;
        }
    }
    if (const auto it = spiking.find(key); it != spiking.end()) f.spike = it->second;
    return f;
}

}  // namespace

// Both ends round up to the next day start. A since one second into day 10 and an until one second
// into day 12 give [11, 13): days 11 and 12.
WindowChoice windowOf(int64_t since, int64_t until) {
    // The first day that begins at or after a time.
    auto dayFrom = [](int64_t t) {
        const int64_t d = text::dayOf(t);
        return d * text::kSecondsPerDay == t ? d : d + 1;
    };
    TimeWindow w;
    w.firstDay = dayFrom(since);
    w.endDay = dayFrom(until);
    if (w.days() <= 0) return {std::nullopt, "the window holds no whole day (a day counts when it begins in it)"};
    if (w.days() > kMaxWindowDays)
        return {std::nullopt, "the window is " + std::to_string(w.days()) + " days long; at most " +
                                  std::to_string(kMaxWindowDays) + " are read"};
    return {w, ""};
}

// With factor 3 and 28 crashes before (a mean of 4 a day), a count of 12 spikes, as 12 * 7 = 84
// reaches 3 * 28 = 84. With none before, the minimum alone decides.
bool spikes(const SpikeRule &rule, int64_t count, int64_t before) {
    // count >= factor * before / days, without dividing.
    return count >= rule.minimum && static_cast<long double>(count) * kSpikeBaselineDays >=
                                        static_cast<long double>(rule.factor) * static_cast<long double>(before);
}

WindowTable loadWindowTable(db::Database &db, const TopSelection &sel, const TimeWindow &window, TitleDetail detail) {
    const std::string &name = db.name();
    if (!titlesComplete(db)) throw db::DbError(name + kUntitled);
    const int64_t n = window.days();
    const int64_t lastDay = window.endDay - 1;
    const int64_t readFrom = std::min(window.firstDay - (window.compare ? n : 0), lastDay - kSpikeBaselineDays);
    const auto span = static_cast<std::size_t>(window.endDay - readFrom);

    // A row's key: its session type and title, or for a row merged over
    // session types its title under session type 0. The sums stay by
    // session type and title: the table's reader merges them.
    const bool merged = sel.acrossSessions;
    auto rowKey = [merged](const TitleKey &part) { return merged ? TitleKey{0, part.second} : part; };
    SelectionSums sums;
    DaysByTitle titles, parts;  // parts: of each session type, for merged rows only
    std::set<std::tuple<int64_t, int64_t, int64_t, int64_t>> buckets;  // with crashes in the window
    const Where w(sel, false);
    const FileHistory history(db, readFrom, window.endDay);
    readingSums(name, [&] {
        auto st = db.prepare(historyFilesSql(w, true));
        int i = w.bind(*st);
        st->bind(++i, readFrom);
        st->bind(++i, window.endDay);
        while (st->step()) {
            const std::span<const HistoryDay> days = history.of(st->int64(FileCol::id));
            if (days.empty()) continue;  // history written since it was read
            if (st->isNull(FileCol::title)) throw db::DbError(name + kUntitled);
            const auto session = static_cast<uint16_t>(st->int64(FileCol::session));
            const Version v{static_cast<uint16_t>(st->int64(FileCol::major)),
                            static_cast<uint16_t>(st->int64(FileCol::minor))};
            const int64_t signature = st->int64(FileCol::signature);
            const TitleKey part{session, st->text(FileCol::title)};
            TitleDays &t = titles[rowKey(part)];
            TitleDays *p = merged ? &parts[part] : nullptr;
            if (t.crashes.empty()) t.crashes.assign(span, 0);
            // The file's days, then its sums in the window, all of one
            // version.
            bool inWindow = false;
            int64_t crashes = 0, frames = 0;
            for (const HistoryDay &d : days) {
                const int64_t c = checkedCount(name, d.crashes);
                const int64_t f = checkedCount(name, d.frames);
                if (d.day < readFrom || d.day >= window.endDay)
                    throwDamaged(name, "a day of the history out of its range");
                addCount(name, t.crashes[static_cast<std::size_t>(d.day - readFrom)], c);
                if (d.day < window.firstDay) continue;
                inWindow = true;
                addCount(name, crashes, c);
                addCount(name, frames, f);
            }
            if (!inWindow) {
                if (p && p->window.versions.empty()) parts.erase(part);  // none in the window
                continue;
            }
            for (TitleDays *into : {&t, p}) {
                if (!into) continue;
                addCount(name, into->window.crashes, crashes);
                addCount(name, into->window.frames, frames);
                addCount(name, into->window.versions[v], crashes);
            }
            addCount(name, sums.versionTotals[session][v], crashes);
            addCount(name, sums.perVersion[v], crashes);
            addCount(name, sums.totals.crashes, crashes);
            addCount(name, sums.totals.frames, frames);
            buckets.insert({session, v.major, v.minor, signature});
            t.signatures.insert(static_cast<uint32_t>(signature));
        }
        st->reset();
    });
    sums.totals.buckets = static_cast<int64_t>(buckets.size());

    // The window's ranks, the previous window's, and the spikes, of every
    // title with crashes in the window.
    auto at = [&](const TitleDays &t, int64_t day) { return t.crashes[static_cast<std::size_t>(day - readFrom)]; };
    std::map<TitleKey, int64_t> counts, previous;
    std::map<TitleKey, Spike> spiking;
    for (const auto &[key, t] : titles) {
        if (window.compare) {
            int64_t before = 0;
            for (int64_t d = window.firstDay - n; d < window.firstDay; ++d) addCount(name, before, at(t, d));
            previous[key] = before;
        }
        if (t.window.versions.empty()) continue;  // no crash in the window
        counts[key] = t.window.crashes;
        const int64_t last = at(t, lastDay);
        int64_t before = 0;
        for (int64_t d = lastDay - kSpikeBaselineDays; d < lastDay; ++d) addCount(name, before, at(t, d));
        if (spikes(window.spike, last, before)) {
            const double baseline = static_cast<double>(before) / kSpikeBaselineDays;
            spiking[key] = {lastDay, last, baseline,
                            before > 0 ? std::optional<double>(static_cast<double>(last) / baseline) : std::nullopt};
        }
    }
    for (const auto &[part, t] : merged ? parts : titles)
        if (!t.window.versions.empty() && (!window.spiking || spiking.count(rowKey(part)) > 0))
            sums.titles[part] = t.window;
    const std::map<TitleKey, int64_t> ranks = ranksOf(counts), previousRanks = ranksOf(previous);

    WindowTable out;
    out.window = window;
    out.table = sums.titles.empty() ? TitleTable() : loadTitleTableOf(db, sel, sums, detail);
    if (sums.titles.empty()) {
        out.table.totals = sums.totals;
        out.table.stuck = loadStuck(db, sel);
        addCount(name, out.table.totals.damaged, badHeaders(out.table.stuck));
        for (const auto &[v, c] : sums.perVersion) out.table.versions.push_back({v, c});
    }
    auto first = db.prepare(firstDaySql(w, merged));
    for (TitleRow &row : out.table.rows) {
        const TitleKey key{row.sessionType, row.title};
        row.rank = ranks.at(key);
        const TitleDays &t = titles.at(key);
        row.signatures.assign(t.signatures.begin(), t.signatures.end());
        WindowFigures f = rowFigures(t.crashes, n, window.compare, key, row.rank, previous, previousRanks, spiking);
        // A row's first day is a read of its own: not for the sums alone.
        if (detail != TitleDetail::Sums) {
            int i = w.bind(*first);
            if (!merged) first->bind(++i, int64_t{row.sessionType});
            first->bind(++i, std::string_view(row.title));
            f.newInWindow = first->step() && !first->isNull(0) && first->int64(0) >= window.firstDay;
            first->reset();
        }
        out.rows.push_back(std::move(f));
    }
    // The frames that did not decode are not kept by day: each row's are of
    // every day.
    std::map<TitleKey, std::size_t> rowOf;
    for (std::size_t i = 0; i < out.table.rows.size(); ++i)
        rowOf[{out.table.rows[i].sessionType, out.table.rows[i].title}] = i;
    for (TitleRow &row : out.table.rows) row.figures.damaged = 0;
    auto damaged = db.prepare("SELECT f.session_type, f.title, f.damaged FROM title_sums f" + w.sql());
    w.bind(*damaged);
    while (damaged->step()) {
        const auto it = rowOf.find(rowKey({static_cast<uint16_t>(damaged->int64(0)), damaged->text(1)}));
        if (it != rowOf.end())
            addCount(name, out.table.rows[it->second].figures.damaged, checkedCount(name, damaged->int64(2)));
    }
    damaged->reset();
    return out;
}

}  // namespace cxr::index

namespace cxr::index {

WindowBuckets loadWindowBuckets(db::Database &db, const TopSelection &sel, const TimeWindow &window) {
    const std::string &name = db.name();
    const int64_t n = window.days();
    const int64_t lastDay = window.endDay - 1;
    const int64_t readFrom = std::min(window.firstDay - (window.compare ? n : 0), lastDay - kSpikeBaselineDays);
    const auto span = static_cast<std::size_t>(window.endDay - readFrom);

    struct BucketDays {
        std::vector<int64_t> crashes;  // from readFrom
        int64_t inWindow = 0, frames = 0;
    };
    std::map<BucketKey, BucketDays> buckets;
    TopTotals totals;
    const Where w(sel, false);
    const FileHistory history(db, readFrom, window.endDay);
    readingSums(name, [&] {
        auto st = db.prepare(historyFilesSql(w, false));
        int i = w.bind(*st);
        st->bind(++i, readFrom);
        st->bind(++i, window.endDay);
        while (st->step()) {
            const std::span<const HistoryDay> days = history.of(st->int64(FileCol::id));
            if (days.empty()) continue;  // history written since it was read
            BucketDays &b = buckets[{st->int64(FileCol::session), st->int64(FileCol::major), st->int64(FileCol::minor),
                                     st->int64(FileCol::signature)}];
            if (b.crashes.empty()) b.crashes.assign(span, 0);
            for (const HistoryDay &d : days) {
                const int64_t crashes = checkedCount(name, d.crashes);
                const int64_t frames = checkedCount(name, d.frames);
                if (d.day < readFrom || d.day >= window.endDay)
                    throwDamaged(name, "a day of the history out of its range");
                addCount(name, b.crashes[static_cast<std::size_t>(d.day - readFrom)], crashes);
                if (d.day < window.firstDay) continue;
                addCount(name, b.inWindow, crashes);
                addCount(name, b.frames, frames);
                addCount(name, totals.crashes, crashes);
                addCount(name, totals.frames, frames);
            }
        }
        st->reset();
    });

    auto at = [&](const BucketDays &b, int64_t day) { return b.crashes[static_cast<std::size_t>(day - readFrom)]; };
    std::map<BucketKey, int64_t> counts, previous;
    std::map<BucketKey, Spike> spiking;
    for (const auto &[key, b] : buckets) {
        if (window.compare) {
            int64_t before = 0;
            for (int64_t d = window.firstDay - n; d < window.firstDay; ++d) addCount(name, before, at(b, d));
            previous[key] = before;
        }
        if (b.inWindow == 0 && b.frames == 0) continue;  // nothing in the window
        ++totals.buckets;
        const int64_t last = at(b, lastDay);
        int64_t before = 0;
        for (int64_t d = lastDay - kSpikeBaselineDays; d < lastDay; ++d) addCount(name, before, at(b, d));
        if (spikes(window.spike, last, before)) {
            const double baseline = static_cast<double>(before) / kSpikeBaselineDays;
            spiking[key] = {lastDay, last, baseline,
                            before > 0 ? std::optional<double>(static_cast<double>(last) / baseline) : std::nullopt};
        }
        if (!window.spiking || spiking.count(key) > 0) counts[key] = b.inWindow;
    }
    std::vector<BucketKey> ranked = rankBuckets(counts);
    std::map<BucketKey, int64_t> previousRanks;
    const std::vector<BucketKey> before = rankBuckets(previous);
    for (std::size_t i = 0; i < before.size(); ++i) previousRanks[before[i]] = static_cast<int64_t>(i) + 1;

    WindowBuckets out;
    out.window = window;
    out.rowsInSelection = static_cast<int64_t>(ranked.size());
    if (sel.limit > 0 && ranked.size() > static_cast<std::size_t>(sel.limit))
        ranked.resize(static_cast<std::size_t>(sel.limit));
    out.table.totals = totals;
    out.table.stuck = loadStuck(db, sel);
    addCount(name, out.table.totals.damaged, badHeaders(out.table.stuck));
    auto first = db.prepare(bucketFirstDaySql(w));
    for (const BucketKey &key : ranked) {
        const BucketDays &b = buckets.at(key);
        TopRow r;
        r.rank = static_cast<int64_t>(out.table.rows.size()) + 1;
        r.sessionType = static_cast<uint16_t>(std::get<0>(key));
        r.major = static_cast<uint16_t>(std::get<1>(key));
        r.minor = static_cast<uint16_t>(std::get<2>(key));
        r.signature = static_cast<uint32_t>(std::get<3>(key));
        r.figures.count = b.inWindow;
        r.figures.frames = b.frames;
        r.figures.share = shareOf(b.inWindow, totals.crashes);
        WindowFigures f = rowFigures(b.crashes, n, window.compare, key, r.rank, previous, previousRanks, spiking);
        int i = w.bind(*first);
        first->bind(++i, std::get<0>(key));
        first->bind(++i, std::get<1>(key));
        first->bind(++i, std::get<2>(key));
        first->bind(++i, std::get<3>(key));
        f.newInWindow = first->step() && !first->isNull(0) && first->int64(0) >= window.firstDay;
        first->reset();
        out.table.rows.push_back(std::move(r));
        out.rows.push_back(std::move(f));
    }
    loadDetails(db, sel, out.table.rows);
    // First and last seen and the frames that did not decode, of every day.
    std::map<BucketKey, std::size_t> rowOf;
    for (std::size_t i = 0; i < out.table.rows.size(); ++i) rowOf[ranked[i]] = i;
    // Up to kRowsReadOneByOne rows, each bucket's files through its key;
    // else every file of the selection.
    const bool oneByOne = ranked.size() <= kRowsReadOneByOne;
    const Where ws(sel, oneByOne);
    readingSums(name, [&] {
        auto seen = db.prepare(std::string("SELECT ") + kKey +
                               ", MIN(f.first_seen), MAX(f.last_seen), SUM(f.damaged) FROM files f" + ws.sql() +
                               " GROUP BY " + kKey);
        auto onRow = [&] {
            const auto it = rowOf.find({seen->int64(KeyCol::session), seen->int64(KeyCol::major),
                                        seen->int64(KeyCol::minor), seen->int64(KeyCol::signature)});
            if (it == rowOf.end()) return;
            Figures &f = out.table.rows[it->second].figures;
            if (!seen->isNull(KeyCol::end)) f.firstSeen = checkedTime(name, seen->int64(KeyCol::end));
            if (!seen->isNull(KeyCol::end + 1)) f.lastSeen = checkedTime(name, seen->int64(KeyCol::end + 1));
            f.damaged = checkedCount(name, seen->int64(KeyCol::end + 2));
        };
        if (oneByOne) {
            for (const BucketKey &key : ranked) {
                ws.bindBucket(*seen, std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key));
                while (seen->step()) onRow();
            }
        } else {
            ws.bind(*seen);
            while (seen->step()) onRow();
        }
        seen->reset();
    });
    return out;
}

}  // namespace cxr::index
