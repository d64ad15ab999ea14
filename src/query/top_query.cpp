#include "query/top_query.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "cxr_cxx/record_text.h"
#include "ingest/index_checks.h"
#include "ingest/schema.h"
#include "query/bucket_details.h"
#include "query/selection_sql.h"

namespace cxr::index {
namespace {

using namespace query_sql;

// The sums of the selection, with a limit on the rows: one row.
struct TotalsCol {
    enum : int { buckets, crashes, frames, damaged };
};
std::string totalsSql(const Where &w) {
    return "SELECT COUNT(*), COALESCE(SUM(b.crashes), 0), COALESCE(SUM(b.frames), 0),"
           " COALESCE(SUM(b.damaged), 0) FROM (SELECT SUM(f.count) AS crashes, SUM(f.frames) AS"
           " frames, SUM(f.damaged) AS damaged FROM files f" +
           w.sql() + " GROUP BY " + kKey + ") AS b";
}

// The buckets of the selection with their sums, most crashes first; ties
// by the signature's text (its number, in fixed-width upper-case hex),
// then session type, then version. With limited, the limit is the
// parameter after the selection's.
struct RankedCol {
    enum : int { crashes = KeyCol::end, frames, damaged, firstSeen, lastSeen };
};
std::string rankedSql(const Where &w, bool limited) {
    std::string sql = std::string("SELECT ") + kKey +
                      ", SUM(f.count) AS crashes, SUM(f.frames), SUM(f.damaged), MIN(f.first_seen),"
                      " MAX(f.last_seen) FROM files f" +
                      w.sql() + " GROUP BY " + kKey +
                      " ORDER BY crashes DESC, f.signature, f.session_type, f.major, f.minor";
    if (limited) sql += " LIMIT $" + std::to_string(w.params() + 1);
    return sql;
}

// The titled buckets of the selection. The buckets table has the key
// columns of the files table: the selection's clause reads it as well.
struct TitleCol {
    enum : int { title = KeyCol::end };
};
std::string titlesSql(const Where &w) {
    return std::string("SELECT ") + kKey + ", f.title FROM buckets f" + w.andAlso("f.title IS NOT NULL");
}

// The files of the selection whose indexing stopped short, unordered (the
// databases' collations of text differ; they are sorted here).
struct StuckCol {
    enum : int { source, path, offset, reason };
};
std::string stuckSql(const Where &w) {
    return "SELECT f.source, f.path, f.stop_offset, f.stop_reason FROM files f" +
           w.andAlso("f.stop_offset IS NOT NULL");
}

// The files of the selection that hold frames, unordered.
struct FileCol {
    enum : int { id = KeyCol::end, path, firstOffset, lastOffset, code, firstSeen, lastSeen };
};
std::string filesSql(const Where &w) {
    return std::string("SELECT ") + kKey +
           ", f.id, f.path, f.first_offset, f.last_offset, f.code, f.first_seen, f.last_seen"
           " FROM files f" +
           w.andAlso("f.frames > 0");
}

// The counts of the selection's files by kind and name, unordered.
struct CountCol {
    enum : int { kind = KeyCol::end, name, count };
};
std::string countsSql(const Where &w) {
    return std::string("SELECT ") + kKey +
           ", c.kind, c.name, c.count FROM file_counts c JOIN files f ON f.id = c.file_id" +
           w.andAlso(std::string("c.kind <> '") + kCountModule + "'");
}

using Key = std::tuple<int64_t, int64_t, int64_t, int64_t>;

Key keyOf(db::Statement &st) {
    return {st.int64(KeyCol::session), st.int64(KeyCol::major), st.int64(KeyCol::minor), st.int64(KeyCol::signature)};
}

Key keyOf(const TopRow &r) { return {r.sessionType, r.major, r.minor, r.signature}; }

struct KeyHash {
    std::size_t operator()(const Key &k) const {
        const uint64_t a = (static_cast<uint64_t>(std::get<0>(k)) << 32) ^
                           (static_cast<uint64_t>(std::get<1>(k)) << 16) ^ static_cast<uint64_t>(std::get<2>(k));
        return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(std::get<3>(k)));
    }
};

// Reads the details of the rows' buckets into them.
class Details {
public:
    Details(db::Database &db, const TopSelection &sel, std::vector<TopRow> &rows) : db_(db), sel_(sel), rows_(rows) {
        for (std::size_t i = 0; i < rows.size(); ++i) byKey_[keyOf(rows[i])] = i;
    }

    void load() {
        const bool oneByOne = rows_.size() <= kRowsReadOneByOne;
        const Where w(sel_, oneByOne);
        // Files and counts come unordered: the first and latest file of a
        // bucket and its sums are found here, which is cheaper than the
        // database sorting every row of a large selection.
        auto files = db_.prepare(filesSql(w));
        auto counts = db_.prepare(countsSql(w));
        auto each = [&](db::Statement &st, auto &&onRow) {
            if (!oneByOne) {
                w.bind(st);
                while (st.step()) onRow(st);
                return;
            }
            for (const TopRow &r : rows_) {
                w.bindBucket(st, r.sessionType, r.major, r.minor, r.signature);
                while (st.step()) onRow(st);
            }
        };
        each(*files, [&](db::Statement &st) { onFile(st); });
        each(*counts, [&](db::Statement &st) { onCount(st); });
        // Comments and the sample's stack, as every grouping reads them.
        BucketDetails details(db_, sel_);
        std::set<int64_t> sampleFiles;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            TopRow &r = rows_[i];
            Figures &f = r.figures;
            if (oneByOne) {
                f.comments = details.comments(keyOf(r));
            } else {
                const auto &all = details.allComments();
                const auto it = all.find(keyOf(r));
                if (it != all.end()) f.comments = it->second;
            }
            if (!f.sample) continue;
            f.codeName = cxr::exceptionName(f.code);
            if (oneByOne)
                f.stack = details.stack(picks_[i].firstFile);
            else
                sampleFiles.insert(picks_[i].firstFile);
        }
        const auto stacks = details.stacks(sampleFiles);
        for (std::size_t i = 0; i < rows_.size() && !stacks.empty(); ++i) {
            if (!rows_[i].figures.sample) continue;
            const auto it = stacks.find(picks_[i].firstFile);
            if (it != stacks.end()) rows_[i].figures.stack = it->second;
        }
        for (TopRow &r : rows_) sortBreakdowns(r.figures);
    }

private:
    // The index of the row of the statement's bucket, or none.
    std::optional<std::size_t> rowOf(db::Statement &st) {
        const auto it = byKey_.find(keyOf(st));
        if (it == byKey_.end()) return std::nullopt;
        return it->second;
    }
    Figures *figuresOf(db::Statement &st) {
        const auto i = rowOf(st);
        return i ? &rows_[*i].figures : nullptr;
    }

    void onFile(db::Statement &st) {
        const auto i = rowOf(st);
        if (!i) return;
        BucketFile file;
        file.id = st.int64(FileCol::id);
        file.path = st.text(FileCol::path);
        file.firstOffset = st.int64(FileCol::firstOffset);
        file.lastOffset = st.int64(FileCol::lastOffset);
        file.code = static_cast<uint32_t>(st.int64(FileCol::code));
        if (!st.isNull(FileCol::firstSeen)) file.firstSeen = checkedTime(db_.name(), st.int64(FileCol::firstSeen));
        if (!st.isNull(FileCol::lastSeen)) file.lastSeen = checkedTime(db_.name(), st.int64(FileCol::lastSeen));
        pickFrames(rows_[*i], picks_[*i], file);
    }

    // Counts of the bucket's files, summed by kind and name.
    void onCount(db::Statement &st) {
        Figures *f = figuresOf(st);
        if (f == nullptr) return;
        const std::string kind = st.text(CountCol::kind);
        std::vector<NamedCount> *into = kind == kCountCode       ? &f->codes
                                        : kind == kCountPlatform ? &f->platforms
                                        : kind == kCountLanguage ? &f->languages
                                        : kind == kCountAdapter  ? &f->adapters
                                        : kind == kCountSystem   ? &f->systems
                                                                 : nullptr;
        if (into == nullptr) return;
        std::string name = st.text(CountCol::name);
        const int64_t n = checkedCount(db_.name(), st.int64(CountCol::count));
        const auto same = std::find_if(into->begin(), into->end(), [&](const NamedCount &c) { return c.name == name; });
        if (same != into->end())
            same->count = checkedSum(db_.name(), same->count, n);
        else
            into->push_back({std::move(name), n});
    }

    db::Database &db_;
    const TopSelection &sel_;
    std::vector<TopRow> &rows_;
    std::unordered_map<Key, std::size_t, KeyHash> byKey_;
    std::vector<FramePicks> picks_ = std::vector<FramePicks>(rows_.size());
};

}  // namespace

TopTable loadTop(db::Database &db, const TopSelection &sel) {
    TopTable table = loadRanked(db, sel);
    loadDetails(db, sel, table.rows);
    return table;
}

void loadDetails(db::Database &db, const TopSelection &sel, std::vector<TopRow> &rows) {
    Details(db, sel, rows).load();
}

bool selectsAny(db::Database &db, const TopSelection &sel) {
    const Where w(sel);
    auto st = db.prepare("SELECT 1 FROM files f" + w.sql() + " LIMIT 1");
    w.bind(*st);
    const bool any = st->step();
    st->reset();
    return any;
}

IndexContents indexContents(db::Database &db) {
    IndexContents c;
    auto sources = db.prepare("SELECT DISTINCT source FROM files ORDER BY source");
    while (sources->step()) c.sources.push_back(sources->text(0));
    auto sessions = db.prepare("SELECT DISTINCT session_type FROM files ORDER BY session_type");
    while (sessions->step()) c.sessions.push_back(static_cast<uint16_t>(sessions->int64(0)));
    auto versions = db.prepare("SELECT DISTINCT major, minor FROM files ORDER BY major, minor");
    while (versions->step())
        c.versions.push_back({static_cast<uint16_t>(versions->int64(0)), static_cast<uint16_t>(versions->int64(1))});
    return c;
}

std::vector<StuckFile> loadStuck(db::Database &db, const TopSelection &sel) {
    const Where w(sel);
    auto st = db.prepare(stuckSql(w));
    w.bind(*st);
    std::vector<StuckFile> stuck;
    while (st->step())
        stuck.push_back({st->text(StuckCol::source), st->text(StuckCol::path), st->int64(StuckCol::offset),
                         st->isNull(StuckCol::reason) ? std::string() : st->text(StuckCol::reason)});
    std::sort(stuck.begin(), stuck.end(), [](const StuckFile &a, const StuckFile &b) {
        return std::tie(a.source, a.path) < std::tie(b.source, b.path);
    });
    return stuck;
}

void loadTitles(db::Database &db, const TopSelection &sel, std::vector<TopRow> &rows) {
    std::map<Key, TopRow *> byKey;
    for (TopRow &r : rows) byKey[keyOf(r)] = &r;
    // A bucket's title is shared by every source that has frames of it:
    // the buckets table has no source to select by, and the rows to title
    // already are the selection's.
    TopSelection anySource = sel;
    anySource.source.reset();
    const Where w(anySource);
    auto st = db.prepare(titlesSql(w));
    w.bind(*st);
    while (st->step()) {
        const auto it = byKey.find(keyOf(*st));
        if (it != byKey.end()) it->second->title = st->text(TitleCol::title);
    }
}

TopTable loadRanked(db::Database &db, const TopSelection &sel) {
    const std::string &name = db.name();
    TopTable table;
    const Where w(sel, false);
    readingSums(name, [&] {
        // With a limit the totals come from the database; without one they
        // are the sums of the rows read below.
        if (sel.limit > 0) {
            auto totals = db.prepare(totalsSql(w));
            w.bind(*totals);
            if (totals->step())
                table.totals = {checkedCount(name, totals->int64(TotalsCol::crashes)),
                                checkedCount(name, totals->int64(TotalsCol::frames)),
                                checkedCount(name, totals->int64(TotalsCol::buckets)),
                                checkedCount(name, totals->int64(TotalsCol::damaged))};
        }

        auto st = db.prepare(rankedSql(w, sel.limit > 0));
        const int n = w.bind(*st);
        if (sel.limit > 0) st->bind(n + 1, sel.limit);
        while (st->step()) {
            TopRow r;
            r.rank = static_cast<int64_t>(table.rows.size()) + 1;
            r.sessionType = static_cast<uint16_t>(st->int64(KeyCol::session));
            r.major = static_cast<uint16_t>(st->int64(KeyCol::major));
            r.minor = static_cast<uint16_t>(st->int64(KeyCol::minor));
            r.signature = static_cast<uint32_t>(st->int64(KeyCol::signature));
            Figures &f = r.figures;
            f.count = checkedCount(name, st->int64(RankedCol::crashes));
            f.frames = checkedCount(name, st->int64(RankedCol::frames));
            f.damaged = checkedCount(name, st->int64(RankedCol::damaged));
            if (!st->isNull(RankedCol::firstSeen)) f.firstSeen = checkedTime(name, st->int64(RankedCol::firstSeen));
            if (!st->isNull(RankedCol::lastSeen)) f.lastSeen = checkedTime(name, st->int64(RankedCol::lastSeen));
            f.codeName = cxr::exceptionName(f.code);
            table.rows.push_back(std::move(r));
        }
        st->reset();
    });
    if (sel.limit <= 0) {
        table.totals = {0, 0, static_cast<int64_t>(table.rows.size()), 0};
        for (const TopRow &r : table.rows) {
            addCount(name, table.totals.crashes, r.figures.count);
            addCount(name, table.totals.frames, r.figures.frames);
            addCount(name, table.totals.damaged, r.figures.damaged);
        }
    }
    table.stuck = loadStuck(db, sel);
    // Every crash behind a malformed header is unread: the file counts as
    // one damaged frame.
    addCount(name, table.totals.damaged, badHeaders(table.stuck));
    for (TopRow &r : table.rows)
        r.figures.share = table.totals.crashes > 0
                              ? static_cast<double>(r.figures.count) / static_cast<double>(table.totals.crashes)
                              : 0;
    return table;
}

int64_t badHeaders(const std::vector<StuckFile> &stuck) {
    return std::count_if(stuck.begin(), stuck.end(), [](const StuckFile &f) { return f.reason == kStopBadHeader; });
}

}  // namespace cxr::index
