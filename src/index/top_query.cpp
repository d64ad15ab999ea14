#include "top_query.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <tuple>

#include "cxr_cxx/record_text.h"
#include "schema.h"

namespace cxr_index {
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

int bindSelection(Statement &st, const TopSelection &sel) {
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

Key keyOf(Statement &st) { return {st.int64(0), st.int64(1), st.int64(2), st.int64(3)}; }

// Reads the details of the rows' buckets into them.
class Details {
public:
    Details(Database &db, const TopSelection &sel, std::vector<TopRow> &rows)
        : db_(db), sel_(sel), rows_(rows) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const TopRow &r = rows[i];
            byKey_[{r.sessionType, r.major, r.minor, r.signature}] = i;
        }
    }

    void load() {
        const bool oneByOne = rows_.size() <= kRowsReadOneByOne;
        const Where w(sel_, oneByOne);
        auto files = db_.prepare(std::string("SELECT ") + kKey +
                                 ", f.id, f.path, f.first_offset, f.last_offset, f.code, f.first_seen, f.last_seen"
                                 " FROM files f" +
                                 w.andAlso("f.frames > 0") + " ORDER BY f.first_seen, f.id");
        auto counts = db_.prepare(std::string("SELECT ") + kKey +
                                  ", c.kind, c.name, SUM(c.count) FROM file_counts c JOIN files f ON f.id = c.file_id" +
                                  w.sql + " GROUP BY " + kKey + ", c.kind, c.name");
        auto comments = db_.prepare(std::string("SELECT ") + kKey +
                                    ", m.comment_text FROM file_comments m JOIN files f ON f.id = m.file_id" + w.sql +
                                    " ORDER BY f.first_seen, f.id, m.frame_offset, m.item");
        auto stack = db_.prepare(
            "SELECT s.file_id, s.module, s.crc, s.entry_offset FROM file_stack s JOIN files f ON f.id = s.file_id" +
            w.sql + " ORDER BY s.file_id, s.entry");
        auto each = [&](Statement &st, auto &&onRow) {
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
        each(*files, [&](Statement &st) { onFile(st); });
        each(*counts, [&](Statement &st) { onCount(st); });
        each(*comments, [&](Statement &st) { onComment(st); });
        each(*stack, [&](Statement &st) { onStackEntry(st); });
        for (TopRow &r : rows_) sortBreakdowns(r);
    }

private:
    TopRow *row(Statement &st) {
        const auto it = byKey_.find(keyOf(st));
        return it == byKey_.end() ? nullptr : &rows_[it->second];
    }

    // Files come ordered by when they were first seen: the first is the
    // bucket's first frame.
    void onFile(Statement &st) {
        TopRow *r = row(st);
        if (r == nullptr) return;
        const int64_t id = st.int64(4);
        FramePlace first{st.text(5), st.int64(6)};
        FramePlace last{st.text(5), st.int64(7)};
        if (!r->sample) {
            r->sample = first;
            r->code = static_cast<uint32_t>(st.int64(8));
            r->codeName = cxr::exceptionName(r->code);
            stackFile_[id] = r;
        }
        const int64_t lastSeen = st.int64(10);
        const auto later = std::make_pair(lastSeen, id);
        auto &best = latest_[r];
        if (!r->latest || later > best) {
            best = later;
            r->latest = last;
        }
    }

    void onCount(Statement &st) {
        TopRow *r = row(st);
        if (r == nullptr) return;
        const std::string kind = st.text(4);
        NamedCount nc{st.text(5), st.int64(6)};
        if (kind == kCountCode) r->codes.push_back(std::move(nc));
        else if (kind == kCountPlatform) r->platforms.push_back(std::move(nc));
        else if (kind == kCountLanguage) r->languages.push_back(std::move(nc));
        else if (kind == kCountAdapter) r->adapters.push_back(std::move(nc));
        else if (kind == kCountSystem) r->systems.push_back(std::move(nc));
    }

    void onComment(Statement &st) {
        TopRow *r = row(st);
        if (r != nullptr && r->comments.size() < static_cast<std::size_t>(kCommentsKept))
            r->comments.push_back(st.text(4));
    }

    void onStackEntry(Statement &st) {
        const auto it = stackFile_.find(st.int64(0));
        if (it == stackFile_.end()) return;
        StackEntry e;
        if (!st.isNull(1)) e.module = st.text(1);
        if (!st.isNull(2)) e.crc = static_cast<uint32_t>(st.int64(2));
        e.offset = static_cast<uint32_t>(st.int64(3));
        it->second->stack.push_back(std::move(e));
    }

    static void sortBreakdowns(TopRow &r) {
        cxr_index::sortBreakdowns(r.codes, r.platforms, r.languages, r.adapters, r.systems);
    }

    Database &db_;
    const TopSelection &sel_;
    std::vector<TopRow> &rows_;
    std::map<Key, std::size_t> byKey_;
    std::map<int64_t, TopRow *> stackFile_;
    std::map<const TopRow *, std::pair<int64_t, int64_t>> latest_;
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

std::string topFrameText(const std::vector<StackEntry> &stack) {
    if (stack.empty()) return "";
    const StackEntry &e = stack.front();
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

TopTable loadTop(Database &db, const TopSelection &sel) {
    TopTable table = loadRanked(db, sel);
    loadDetails(db, sel, table.rows);
    return table;
}

void loadDetails(Database &db, const TopSelection &sel, std::vector<TopRow> &rows) { Details(db, sel, rows).load(); }

void loadTitles(Database &db, const TopSelection &sel, std::vector<TopRow> &rows) {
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

TopTable loadRanked(Database &db, const TopSelection &sel) {
    TopTable table;
    const Where w(sel, false);
    const std::string perBucket = std::string("SELECT ") + kKey +
                                  ", SUM(f.count) AS crashes, SUM(f.frames), SUM(f.damaged), MIN(f.first_seen),"
                                  " MAX(f.last_seen) FROM files f" +
                                  w.sql + " GROUP BY " + kKey;
    auto totals = db.prepare("SELECT COUNT(*), COALESCE(SUM(b.crashes), 0), COALESCE(SUM(b.frames), 0),"
                             " COALESCE(SUM(b.damaged), 0) FROM (SELECT SUM(f.count) AS crashes, SUM(f.frames) AS"
                             " frames, SUM(f.damaged) AS damaged FROM files f" +
                             w.sql + " GROUP BY " + kKey + ") AS b");
    bindSelection(*totals, sel);
    if (totals->step())
        table.totals = {totals->int64(1), totals->int64(2), totals->int64(0), totals->int64(3)};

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
        r.share = table.totals.crashes > 0 ? static_cast<double>(r.count) / static_cast<double>(table.totals.crashes) : 0;
        r.codeName = cxr::exceptionName(r.code);
        table.rows.push_back(std::move(r));
    }
    st->reset();
    return table;
}

}  // namespace cxr_index
