#include "query/correlations.h"

#include <algorithm>
#include <tuple>

#include "ingest/index_checks.h"
#include "ingest/schema.h"
#include "query/selection_sql.h"

namespace cxr::index {
namespace {

using namespace query_sql;

// The difference of shares a/n - b/m, times n*m: exact for any counts of
// 64 bits.
__extension__ using Wide = __int128;
Wide scaledDifference(int64_t a, int64_t n, int64_t b, int64_t m) { return Wide(a) * m - Wide(b) * n; }

bool isCorrelated(const std::string &kind) {
    return kind == kCountModule || kind == kCountAdapter || kind == kCountSystem || kind == kCountPlatform ||
           kind == kCountLanguage;
}

}  // namespace

std::vector<Correlation> correlate(const AttributeCounts &inRow, int64_t rowCrashes, const AttributeCounts &overall,
                                   int64_t allCrashes) {
    struct Candidate {
        Correlation c;
        Wide scaled;  // the difference times rowCrashes * allCrashes
    };
    std::vector<Candidate> found;
    if (rowCrashes <= 0 || allCrashes <= 0) return {};
    for (const auto &[key, count] : inRow) {
        if (count < kCorrelationSupport) continue;
        const auto all = overall.find(key);
        const int64_t everywhere = all == overall.end() ? count : all->second;
        Candidate k;
        k.c.kind = key.first;
        k.c.value = key.second;
        k.c.inRow = count;
        k.c.overall = everywhere;
        k.c.inRowShare = static_cast<double>(count) / static_cast<double>(rowCrashes);
        k.c.overallShare = static_cast<double>(everywhere) / static_cast<double>(allCrashes);
        k.c.difference = k.c.inRowShare - k.c.overallShare;
        k.scaled = scaledDifference(count, rowCrashes, everywhere, allCrashes);
        found.push_back(std::move(k));
    }
    auto magnitude = [](Wide v) { return v < 0 ? -v : v; };
    std::sort(found.begin(), found.end(), [&](const Candidate &x, const Candidate &y) {
        const Wide mx = magnitude(x.scaled), my = magnitude(y.scaled);
        if (mx != my) return mx > my;
        if (x.c.kind != y.c.kind) return x.c.kind < y.c.kind;
        return x.c.value < y.c.value;
    });
    std::vector<Correlation> out;
    for (std::size_t i = 0; i < found.size() && i < kCorrelationsShown; ++i) out.push_back(std::move(found[i].c));
    return out;
}

namespace {

// The files of the index without module rows.
int64_t modulesMissing(db::Database &db) {
    int64_t missing = 0;
    auto gaps = db.prepare("SELECT COUNT(*) FROM module_gaps");
    if (gaps->step()) missing = gaps->int64(0);
    gaps->reset();
    return missing;
}

}  // namespace

CorrelationsRead loadCorrelations(db::Database &db, const TopSelection &sel, const TitleTable &table, bool allTime) {
    const std::string &name = db.name();
    CorrelationsRead out;
    out.modulesMissing = modulesMissing(db);

    // (session type, title) -> row; a row merged over session types is
    // every session type's row of its title.
    const auto rowKey = [&](int64_t session, std::string title) {
        return std::pair<int64_t, std::string>{table.acrossSessions ? -1 : session, std::move(title)};
    };
    std::map<std::pair<int64_t, std::string>, std::size_t> rowOf;
    for (std::size_t i = 0; i < table.rows.size(); ++i)
        rowOf[rowKey(table.rows[i].sessionType, table.rows[i].title)] = i;
    std::vector<AttributeCounts> inRow(table.rows.size());
    AttributeCounts overall;
    const Where w(sel, false);
    auto st = db.prepare("SELECT f.session_type, f.title, f.kind, f.name, f.count FROM title_counts f" +
                         w.andAlso(std::string("f.kind <> '") + kCountCode + "'"));
    w.bind(*st);
    readingSums(name, [&] {
        while (st->step()) {
            std::string kind = st->text(2);
            if (!isCorrelated(kind) || (kind == kCountModule && out.modulesMissing > 0)) continue;
            std::pair<std::string, std::string> key{std::move(kind), st->text(3)};
            const int64_t n = st->int64(4);
            addCount(name, overall[key], n);
            const auto row = rowOf.find(rowKey(st->int64(0), st->text(1)));
            if (row != rowOf.end()) addCount(name, inRow[row->second][key], n);
        }
    });
    st->reset();
    std::vector<int64_t> rowCrashes(table.rows.size());
    int64_t allCrashes = table.totals.crashes;
    if (allTime) {
        // Every day's crashes of each row and of the selection.
        allCrashes = 0;
        auto sums = db.prepare("SELECT f.session_type, f.title, f.crashes FROM title_sums f" + w.sql());
        w.bind(*sums);
        readingSums(name, [&] {
            while (sums->step()) {
                const int64_t n = sums->int64(2);
                addCount(name, allCrashes, n);
                const auto row = rowOf.find(rowKey(sums->int64(0), sums->text(1)));
                if (row != rowOf.end()) addCount(name, rowCrashes[row->second], n);
            }
        });
        sums->reset();
    } else {
        for (std::size_t i = 0; i < table.rows.size(); ++i) rowCrashes[i] = table.rows[i].figures.count;
    }
    for (std::size_t i = 0; i < table.rows.size(); ++i)
        out.rows.push_back(correlate(inRow[i], rowCrashes[i], overall, allCrashes));
    return out;
}

int64_t addCorrelations(db::Database &db, const TopSelection &sel, TitleTable &table, bool allTime) {
    CorrelationsRead read = loadCorrelations(db, sel, table, allTime);
    for (std::size_t i = 0; i < table.rows.size(); ++i) table.rows[i].figures.correlations = std::move(read.rows[i]);
    return read.modulesMissing;
}

int64_t addCorrelations(db::Database &db, const TopSelection &sel, std::vector<TopRow> &rows) {
    const std::string &name = db.name();
    const int64_t missing = modulesMissing(db);
    using Key = std::tuple<int64_t, int64_t, int64_t, int64_t>;
    std::map<Key, std::size_t> rowOf;
    for (std::size_t i = 0; i < rows.size(); ++i)
        rowOf[{rows[i].sessionType, rows[i].major, rows[i].minor, rows[i].signature}] = i;
    auto keyOf = [](db::Statement &st) {
        return Key{st.int64(KeyCol::session), st.int64(KeyCol::major), st.int64(KeyCol::minor),
                   st.int64(KeyCol::signature)};
    };
    const Where w(sel, false);
    std::vector<AttributeCounts> inRow(rows.size());
    AttributeCounts overall;
    std::vector<int64_t> rowCrashes(rows.size());
    int64_t allCrashes = 0;
    readingSums(name, [&] {
        auto counts = db.prepare(std::string("SELECT ") + kKey +
                                 ", c.kind, c.name, c.count FROM file_counts c JOIN files f ON f.id = c.file_id" +
                                 w.andAlso(std::string("c.kind <> '") + kCountCode + "'"));
        w.bind(*counts);
        while (counts->step()) {
            std::string kind = counts->text(KeyCol::end);
            if (!isCorrelated(kind) || (kind == kCountModule && missing > 0)) continue;
            std::pair<std::string, std::string> key{std::move(kind), counts->text(KeyCol::end + 1)};
            const int64_t n = checkedCount(name, counts->int64(KeyCol::end + 2));
            addCount(name, overall[key], n);
            const auto row = rowOf.find(keyOf(*counts));
            if (row != rowOf.end()) addCount(name, inRow[row->second][key], n);
        }
        counts->reset();
        auto files = db.prepare(std::string("SELECT ") + kKey + ", f.count FROM files f" + w.sql());
        w.bind(*files);
        while (files->step()) {
            const int64_t n = checkedCount(name, files->int64(KeyCol::end));
            addCount(name, allCrashes, n);
            const auto row = rowOf.find(keyOf(*files));
            if (row != rowOf.end()) addCount(name, rowCrashes[row->second], n);
        }
        files->reset();
    });
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].figures.correlations = correlate(inRow[i], rowCrashes[i], overall, allCrashes);
    return missing;
}

}  // namespace cxr::index
