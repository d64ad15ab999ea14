#include "query/top_query.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <climits>
#include <cstdint>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "cxr_cxx/record_text.h"
#include "ingest/schema.h"

namespace cxr::index {
namespace {

// Up to this many rows, the details are read bucket by bucket through the
// bucket's index; a longer table reads them for the whole selection at once.
constexpr std::size_t kRowsReadOneByOne = 200;

const char *const kKey = "f.session_type, f.major, f.minor, f.signature";

// The WHERE clause of a selection, its parameters numbered from $1; with
// oneBucket, four more select one bucket.
struct Where {
    std::string sql;
    int params = 0;

    Where(const TopSelection &sel, bool oneBucket) {
        auto add = [this](const char *column) {
            sql += sql.empty() ? " WHERE " : " AND ";
            sql += std::string(column) + " = $" + std::to_string(++params);
        };
        if (sel.source) add("f.source");
        if (sel.session) add("f.session_type");
        if (sel.version) {
            add("f.major");
            add("f.minor");
        }
        if (oneBucket) {
            add("f.session_type");
            add("f.major");
            add("f.minor");
            add("f.signature");
        }
    }
    std::string andAlso(const char *condition) const {
        return sql + (sql.empty() ? " WHERE " : " AND ") + condition;
    }
};

int bindSelection(db::Statement &st, const TopSelection &sel) {
    st.reset();
    int i = 0;
    if (sel.source) st.bind(++i, std::string_view(*sel.source));
    if (sel.session) st.bind(++i, int64_t{*sel.session});
    if (sel.version) {
        st.bind(++i, int64_t{sel.version->first});
        st.bind(++i, int64_t{sel.version->second});
    }
    return i;
}

using Key = std::tuple<int64_t, int64_t, int64_t, int64_t>;

Key keyOf(db::Statement &st) { return {st.int64(0), st.int64(1), st.int64(2), st.int64(3)}; }

struct KeyHash {
    std::size_t operator()(const Key &k) const {
        const uint64_t a = (static_cast<uint64_t>(std::get<0>(k)) << 32) ^ (static_cast<uint64_t>(std::get<1>(k)) << 16) ^
                           static_cast<uint64_t>(std::get<2>(k));
        return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(std::get<3>(k)));
    }
};

// Reads the details of the rows' buckets into them.
class Details {
public:
    Details(db::Database &db, const TopSelection &sel, std::vector<TopRow> &rows)
        : db_(db), sel_(sel), rows_(rows) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const TopRow &r = rows[i];
            byKey_[{r.sessionType, r.major, r.minor, r.signature}] = i;
        }
    }

    void load() {
        const bool oneByOne = rows_.size() <= kRowsReadOneByOne;
        const Where w(sel_, oneByOne);
        // Files and counts come unordered: the first and latest file of a
        // bucket and its sums are found here, which is cheaper than the
        // database sorting every row of a large selection.
        auto files = db_.prepare(std::string("SELECT ") + kKey +
                                 ", f.id, f.path, f.first_offset, f.last_offset, f.code, f.first_seen, f.last_seen"
                                 " FROM files f" +
                                 w.andAlso("f.frames > 0"));
        auto counts = db_.prepare(std::string("SELECT ") + kKey +
                                  ", c.kind, c.name, c.count FROM file_counts c JOIN files f ON f.id = c.file_id" +
                                  w.sql);
        auto comments = db_.prepare(std::string("SELECT ") + kKey +
                                    ", m.comment_text FROM file_comments m JOIN files f ON f.id = m.file_id" + w.sql +
                                    " ORDER BY f.first_seen, f.id, m.frame_offset, m.item");
        auto stack = db_.prepare(
            "SELECT s.file_id, s.module, s.crc, s.entry_offset FROM file_stack s JOIN files f ON f.id = s.file_id" +
            w.sql + " ORDER BY s.file_id, s.entry");
        auto each = [&](db::Statement &st, auto &&onRow) {
            if (!oneByOne) {
                bindSelection(st, sel_);
                while (st.step()) onRow(st);
                return;
            }
            for (const TopRow &r : rows_) {
                int i = bindSelection(st, sel_);
                st.bind(++i, int64_t{r.sessionType});
                st.bind(++i, int64_t{r.major});
                st.bind(++i, int64_t{r.minor});
                st.bind(++i, int64_t{r.signature});
                while (st.step()) onRow(st);
            }
        };
        each(*files, [&](db::Statement &st) { onFile(st); });
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            TopRow &r = rows_[i];
            if (!r.sample) continue;
            r.codeName = cxr::exceptionName(r.code);
            stackFile_[picks_[i].firstFile] = &r;
        }
        each(*counts, [&](db::Statement &st) { onCount(st); });
        each(*comments, [&](db::Statement &st) { onComment(st); });
        each(*stack, [&](db::Statement &st) { onStackEntry(st); });
        for (TopRow &r : rows_) sortBreakdowns(r);
    }

private:
    // The index of the row of the statement's bucket, or none.
    std::optional<std::size_t> rowOf(db::Statement &st) {
        const auto it = byKey_.find(keyOf(st));
        if (it == byKey_.end()) return std::nullopt;
        return it->second;
    }
    TopRow *row(db::Statement &st) {
        const auto i = rowOf(st);
        return i ? &rows_[*i] : nullptr;
    }

    // The bucket's first frame is in the file first seen (ties: the file
    // indexed first), its latest in the file seen last.
    void onFile(db::Statement &st) {
        const auto i = rowOf(st);
        if (!i) return;
        TopRow &r = rows_[*i];
        Pick &pick = picks_[*i];
        const int64_t id = st.int64(4);
        const auto first = std::make_pair(st.isNull(9) ? INT64_MIN : st.int64(9), id);
        if (!r.sample || first < pick.first) {
            pick.first = first;
            pick.firstFile = id;
            r.sample = FramePlace{st.text(5), st.int64(6)};
            r.code = static_cast<uint32_t>(st.int64(8));
        }
        const auto later = std::make_pair(st.int64(10), id);
        if (!r.latest || later > pick.latest) {
            pick.latest = later;
            r.latest = FramePlace{st.text(5), st.int64(7)};
        }
    }

    // Counts of the bucket's files, summed by kind and name.
    void onCount(db::Statement &st) {
        TopRow *r = row(st);
        if (r == nullptr) return;
        const std::string kind = st.text(4);
        std::vector<NamedCount> *into = kind == kCountCode       ? &r->codes
                                        : kind == kCountPlatform ? &r->platforms
                                        : kind == kCountLanguage ? &r->languages
                                        : kind == kCountAdapter  ? &r->adapters
                                        : kind == kCountSystem   ? &r->systems
                                                                 : nullptr;
        if (into == nullptr) return;
        std::string name = st.text(5);
        const int64_t n = st.int64(6);
        const auto same = std::find_if(into->begin(), into->end(), [&](const NamedCount &c) { return c.name == name; });
        if (same != into->end()) same->count += n;
        else into->push_back({std::move(name), n});
    }

    void onComment(db::Statement &st) {
        TopRow *r = row(st);
        if (r != nullptr && r->comments.size() < static_cast<std::size_t>(kCommentsKept))
            r->comments.push_back(st.text(4));
    }

    void onStackEntry(db::Statement &st) {
        const auto it = stackFile_.find(st.int64(0));
        if (it == stackFile_.end()) return;
        cxr::StackFrame e;
        if (!st.isNull(1)) e.module = st.text(1);
        if (!st.isNull(2)) e.crc = static_cast<uint32_t>(st.int64(2));
        e.offset = static_cast<uint32_t>(st.int64(3));
        it->second->stack.push_back(std::move(e));
    }

    static void sortBreakdowns(TopRow &r) {
        cxr::index::sortBreakdowns(r.codes, r.platforms, r.languages, r.adapters, r.systems);
    }

    db::Database &db_;
    const TopSelection &sel_;
    std::vector<TopRow> &rows_;
    struct Pick {
        std::pair<int64_t, int64_t> first, latest;  // (seen, file id)
        int64_t firstFile = 0;
    };
    std::unordered_map<Key, std::size_t, KeyHash> byKey_;
    std::vector<Pick> picks_ = std::vector<Pick>(rows_.size());
    std::unordered_map<int64_t, TopRow *> stackFile_;
};

}  // namespace

void sortBreakdowns(std::vector<NamedCount> &codes, std::vector<NamedCount> &platforms,
                    std::vector<NamedCount> &languages, std::vector<NamedCount> &adapters,
                    std::vector<NamedCount> &systems) {
    auto byId = [](const NamedCount &a, const NamedCount &b) { return std::stoll(a.name) < std::stoll(b.name); };
    auto largest = [](const NamedCount &a, const NamedCount &b) {
        return a.count != b.count ? a.count > b.count : a.name < b.name;
    };
    std::sort(platforms.begin(), platforms.end(), byId);
    std::sort(languages.begin(), languages.end(), byId);
    std::sort(codes.begin(), codes.end(), largest);
    std::sort(adapters.begin(), adapters.end(), largest);
    std::sort(systems.begin(), systems.end(), largest);
}

std::string TopRow::signatureText() const {
    char buf[10];
    cxr_signature_toString(signature, buf);
    return buf;
}

std::string TopRow::versionText() const { return std::to_string(major) + "." + std::to_string(minor); }

std::string TopRow::topFrame() const { return topFrameText(stack); }

std::string topFrameText(const std::vector<cxr::StackFrame> &stack) {
    if (stack.empty()) return "";
    const cxr::StackFrame &e = stack.front();
    char off[16];
    std::snprintf(off, sizeof off, "@0x%x", e.offset);
    return (e.module ? *e.module : std::string()) + off;
}

std::string isoTime(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

TopTable loadTop(db::Database &db, const TopSelection &sel) {
    TopTable table = loadRanked(db, sel);
    loadDetails(db, sel, table.rows);
    return table;
}

void loadDetails(db::Database &db, const TopSelection &sel, std::vector<TopRow> &rows) { Details(db, sel, rows).load(); }

void loadTitles(db::Database &db, const TopSelection &sel, std::vector<TopRow> &rows) {
    std::map<Key, TopRow *> byKey;
    for (TopRow &r : rows) byKey[{r.sessionType, r.major, r.minor, r.signature}] = &r;
    // The buckets table has the key columns of the files table: the
    // selection's clause reads it as well.
    auto st = db.prepare(std::string("SELECT ") + kKey + ", f.title FROM buckets f" +
                         Where(sel, false).andAlso("f.title IS NOT NULL"));
    bindSelection(*st, sel);
    while (st->step()) {
        const auto it = byKey.find(keyOf(*st));
        if (it != byKey.end()) it->second->title = st->text(4);
    }
}

TopTable loadRanked(db::Database &db, const TopSelection &sel) {
    TopTable table;
    const Where w(sel, false);
    const std::string perBucket = std::string("SELECT ") + kKey +
                                  ", SUM(f.count) AS crashes, SUM(f.frames), SUM(f.damaged), MIN(f.first_seen),"
                                  " MAX(f.last_seen) FROM files f" +
                                  w.sql + " GROUP BY " + kKey;
    // With a limit the totals come from the database; without one they are
    // the sums of the rows read below.
    if (sel.limit > 0) {
        auto totals = db.prepare("SELECT COUNT(*), COALESCE(SUM(b.crashes), 0), COALESCE(SUM(b.frames), 0),"
                                 " COALESCE(SUM(b.damaged), 0) FROM (SELECT SUM(f.count) AS crashes, SUM(f.frames) AS"
                                 " frames, SUM(f.damaged) AS damaged FROM files f" +
                                 w.sql + " GROUP BY " + kKey + ") AS b");
        bindSelection(*totals, sel);
        if (totals->step())
            table.totals = {totals->int64(1), totals->int64(2), totals->int64(0), totals->int64(3)};
    }

    // Ties: the signature's text (its number, in fixed-width upper-case
    // hex), then session type, then version.
    std::string ranked = perBucket + " ORDER BY crashes DESC, f.signature, f.session_type, f.major, f.minor";
    if (sel.limit > 0) ranked += " LIMIT $" + std::to_string(w.params + 1);
    auto st = db.prepare(ranked);
    const int n = bindSelection(*st, sel);
    if (sel.limit > 0) st->bind(n + 1, sel.limit);
    while (st->step()) {
        TopRow r;
        r.rank = static_cast<int64_t>(table.rows.size()) + 1;
        r.sessionType = static_cast<uint16_t>(st->int64(0));
        r.major = static_cast<uint16_t>(st->int64(1));
        r.minor = static_cast<uint16_t>(st->int64(2));
        r.signature = static_cast<uint32_t>(st->int64(3));
        r.count = st->int64(4);
        r.frames = st->int64(5);
        r.damaged = st->int64(6);
        if (!st->isNull(7)) r.firstSeen = st->int64(7);
        if (!st->isNull(8)) r.lastSeen = st->int64(8);
        r.codeName = cxr::exceptionName(r.code);
        table.rows.push_back(std::move(r));
    }
    st->reset();
    if (sel.limit <= 0) {
        table.totals = {0, 0, static_cast<int64_t>(table.rows.size()), 0};
        for (const TopRow &r : table.rows) {
            table.totals.crashes += r.count;
            table.totals.frames += r.frames;
            table.totals.damaged += r.damaged;
        }
    }
    for (TopRow &r : table.rows)
        r.share = table.totals.crashes > 0 ? static_cast<double>(r.count) / static_cast<double>(table.totals.crashes) : 0;
    return table;
}

}  // namespace cxr::index
