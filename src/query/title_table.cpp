#include "query/title_table.h"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cxr_cxx/record_text.h"
#include "ingest/index_checks.h"
#include "ingest/schema.h"
#include "query/bucket_details.h"
#include "query/row_samples.h"
#include "query/selection_sql.h"

namespace cxr::index {
namespace {

using namespace query_sql;
using tree::Version;
using Key = std::tuple<int64_t, int64_t, int64_t, int64_t>;

Key keyOf(db::Statement &st) {
    return {st.int64(KeyCol::session), st.int64(KeyCol::major), st.int64(KeyCol::minor), st.int64(KeyCol::signature)};
}

// The sums by title hold every bucket once none is without a title.
bool everyBucketTitled(db::Database &db) {
    auto st = db.prepare("SELECT 1 FROM buckets WHERE title IS NULL LIMIT 1");
    const bool untitled = st->step();
    st->reset();
    return !untitled;
}

// ---- the sums by title of the selection ----------------------------------------

// The rows of title_sums of the selection: a table named f, whose key
// columns the selection's clause reads.
struct SumsCol {
    enum : int { session, title, major, minor, buckets, crashes, frames, damaged };
};

SelectionSums readSums(db::Database &db, const TopSelection &sel) {
    const std::string &name = db.name();
    SelectionSums out;
    const Where w(sel, false);
    int64_t bucketsOfSource = 0;
    auto st = db.prepare(
        "SELECT f.session_type, f.title, f.major, f.minor, f.buckets, f.crashes, f.frames, f.damaged FROM title_sums "
        "f" +
        w.sql());
    w.bind(*st);
    while (st->step()) {
        const auto session = static_cast<uint16_t>(st->int64(SumsCol::session));
        const Version v{static_cast<uint16_t>(st->int64(SumsCol::major)),
                        static_cast<uint16_t>(st->int64(SumsCol::minor))};
        const int64_t crashes = st->int64(SumsCol::crashes);
        TitleSums &t = out.titles[{session, st->text(SumsCol::title)}];
        addCount(name, t.crashes, crashes);
        addCount(name, t.frames, st->int64(SumsCol::frames));
        addCount(name, t.damaged, st->int64(SumsCol::damaged));
        addCount(name, t.versions[v], crashes);
        addCount(name, out.versionTotals[session][v], crashes);
        addCount(name, out.perVersion[v], crashes);
        addCount(name, out.totals.crashes, crashes);
        addCount(name, out.totals.frames, st->int64(SumsCol::frames));
        addCount(name, out.totals.damaged, st->int64(SumsCol::damaged));
        addCount(name, bucketsOfSource, st->int64(SumsCol::buckets));
    }
    st->reset();
    // A source's buckets are its buckets of each title; across sources a
    // bucket several hosts have counts once.
    if (sel.source) {
        out.totals.buckets = bucketsOfSource;
    } else {
        auto versions = db.prepare("SELECT f.buckets FROM version_buckets f" + w.sql());
        w.bind(*versions);
        while (versions->step()) addCount(name, out.totals.buckets, versions->int64(0));
        versions->reset();
    }
    return out;
}

// ---- the buckets of the rows shown ------------------------------------------------

// A bucket of a row, from its files in the selection: what loadRanked and
// loadDetails give a bucket but its breakdowns, comments and stack.
struct Member {
    TopRow row;
    FramePicks picks;      // the files of its first and latest frame
    int64_t comments = 0;  // comments kept in its files
};

// FROM and WHERE of the files of the selection joined with their buckets
// that meet condition (a title's, or, read at once, every titled one).
// SQLite takes the tables of a CROSS JOIN in the order written: the
// buckets of a title through their index, then each one's files through
// theirs, rather than every file of the session type.
std::string bucketsThenFiles(const Where &w, const std::string &condition) {
    return " FROM buckets b CROSS JOIN files f" +
           w.andAlso(
               "f.session_type = b.session_type AND f.major = b.major AND f.minor = b.minor"
               " AND f.signature = b.signature AND " +
               condition);
}

// The files of the selection joined with their buckets.
struct MemberCol {
    enum : int {
        id = KeyCol::end,
        path,
        firstOffset,
        lastOffset,
        code,
        firstSeen,
        lastSeen,
        count,
        frames,
        damaged,
        comments,
        title
    };
};
std::string membersSql(const Where &w, const std::string &condition) {
    return std::string("SELECT ") + kKey +
           ", f.id, f.path, f.first_offset, f.last_offset, f.code, f.first_seen, f.last_seen, f.count, f.frames,"
           " f.damaged, f.comments, b.title" +
           bucketsThenFiles(w, condition);
}

// Adds a file to its bucket as loadRanked (sums, first and last seen) and
// loadDetails (sample, latest frame, code) do: the frames of a file that
// has some.
void addFile(const std::string &name, Member &m, db::Statement &st) {
    TopRow &r = m.row;
    Figures &f = r.figures;
    addCount(name, f.count, st.int64(MemberCol::count));
    addCount(name, f.frames, st.int64(MemberCol::frames));
    addCount(name, f.damaged, st.int64(MemberCol::damaged));
    addCount(name, m.comments, st.int64(MemberCol::comments));
    std::optional<int64_t> firstSeen, lastSeen;
    if (!st.isNull(MemberCol::firstSeen)) firstSeen = checkedTime(name, st.int64(MemberCol::firstSeen));
    if (!st.isNull(MemberCol::lastSeen)) lastSeen = checkedTime(name, st.int64(MemberCol::lastSeen));
    if (firstSeen && (!f.firstSeen || *firstSeen < *f.firstSeen)) f.firstSeen = firstSeen;
    if (lastSeen && (!f.lastSeen || *lastSeen > *f.lastSeen)) f.lastSeen = lastSeen;
    if (st.int64(MemberCol::frames) <= 0) return;
    pickFrames(
        r, m.picks,
        {st.int64(MemberCol::id), st.text(MemberCol::path), st.int64(MemberCol::firstOffset),
         st.int64(MemberCol::lastOffset), static_cast<uint32_t>(st.int64(MemberCol::code)), firstSeen, lastSeen});
}

using MemberMap = std::map<Key, Member>;

void addMemberFile(const std::string &name, MemberMap &into, db::Statement &st) {
    Member &m = into[keyOf(st)];
    TopRow &r = m.row;
    r.sessionType = static_cast<uint16_t>(st.int64(KeyCol::session));
    r.major = static_cast<uint16_t>(st.int64(KeyCol::major));
    r.minor = static_cast<uint16_t>(st.int64(KeyCol::minor));
    r.signature = static_cast<uint32_t>(st.int64(KeyCol::signature));
    addFile(name, m, st);
}

// A bucket of a row as far as the row's first and last seen, its
// signatures and the order of its comments need it.
struct Light {
    std::optional<int64_t> firstSeen, lastSeen;
    int64_t comments = 0;  // kept in its files
};
using LightMap = std::map<Key, Light>;

struct LightCol {
    enum : int { firstSeen = KeyCol::end, lastSeen, comments, title };
};
std::string lightSql(const Where &w, const std::string &condition) {
    return std::string("SELECT ") + kKey + ", f.first_seen, f.last_seen, f.comments, b.title" +
           bucketsThenFiles(w, condition);
}

void addLightFile(const std::string &name, LightMap &into, db::Statement &st) {
    Light &l = into[keyOf(st)];
    addCount(name, l.comments, st.int64(LightCol::comments));
    if (!st.isNull(LightCol::firstSeen)) {
        const int64_t t = checkedTime(name, st.int64(LightCol::firstSeen));
        if (!l.firstSeen || t < *l.firstSeen) l.firstSeen = t;
    }
    if (!st.isNull(LightCol::lastSeen)) {
        const int64_t t = checkedTime(name, st.int64(LightCol::lastSeen));
        if (!l.lastSeen || t > *l.lastSeen) l.lastSeen = t;
    }
}

// What the rows shown need beyond the sums, read title by title through
// the indexes, or for a long table for the whole selection at once.
class RowReader {
public:
    RowReader(db::Database &db, const TopSelection &sel, const std::vector<TitleRank> &shown)
        : db_(db), name_(db.name()), w_(sel), bulk_(shown.size() > kRowsReadOneByOne), details_(db, sel) {
        for (const TitleRank &t : shown) shown_.insert({t.session, t.title});
    }

    // The buckets of the title in the selection; only those of one
    // version with `only`.
    std::vector<Member> members(const TitleKey &title, const std::optional<Version> &only) {
        MemberMap found;
        if (bulk_) {
            readAllMembers();
            for (const auto &[key, m] : allMembers_[title])
                if (!only || m.row.version() == *only) found.emplace(key, m);
        } else {
            const int n = w_.params();
            std::string condition =
                "b.session_type = $" + std::to_string(n + 1) + " AND b.title = $" + std::to_string(n + 2);
            if (only)
                condition += " AND b.major = $" + std::to_string(n + 3) + " AND b.minor = $" + std::to_string(n + 4);
            auto &st = only ? ofVersion_ : ofTitle_;
            if (!st) st = db_.prepare(membersSql(w_, condition));
            int i = w_.bind(*st);
            st->bind(++i, int64_t{title.first});
            st->bind(++i, std::string_view(title.second));
            if (only) {
                st->bind(++i, int64_t{only->major});
                st->bind(++i, int64_t{only->minor});
            }
            while (st->step()) addMemberFile(name_, found, *st);
            st->reset();
        }
        std::vector<Member> out;
        for (auto &[key, m] : found) {
            m.row.figures.codeName = cxr::exceptionName(m.row.figures.code);
            out.push_back(std::move(m));
        }
        return out;
    }

    // Every bucket of the title in the selection, lightly.
    LightMap light(const TitleKey &title) {
        if (bulk_) {
            readAllLight();
            return allLight_[title];
        }
        if (!light_) {
            const int n = w_.params();
            light_ = db_.prepare(lightSql(
                w_, "b.session_type = $" + std::to_string(n + 1) + " AND b.title = $" + std::to_string(n + 2)));
        }
        int i = w_.bind(*light_);
        light_->bind(++i, int64_t{title.first});
        light_->bind(++i, std::string_view(title.second));
        LightMap out;
        while (light_->step()) addLightFile(name_, out, *light_);
        light_->reset();
        return out;
    }

    // The first comments of a bucket, as loadDetails reads them.
    std::vector<std::string> comments(const TopRow &bucket) {
        const BucketKey key{bucket.sessionType, bucket.major, bucket.minor, bucket.signature};
        if (!bulk_) return details_.comments(key);
        const auto &all = details_.allComments();
        const auto it = all.find(key);
        return it == all.end() ? std::vector<std::string>() : it->second;
    }

    // The stack of a file's first frame; with a long table, none until
    // stacks() reads every one asked for at once.
    std::vector<cxr::StackFrame> stack(int64_t fileId) {
        if (!bulk_) return details_.stack(fileId);
        wanted_.insert(fileId);
        return {};
    }
    std::unordered_map<int64_t, std::vector<cxr::StackFrame>> stacks() {
        if (!bulk_) return {};
        return details_.stacks(wanted_);
    }

    // The title's crashes per kind and name, from the sums by title.
    std::map<std::string, std::map<std::string, int64_t>> breakdowns(const TitleKey &title) {
        if (bulk_) {
            readAllBreakdowns();
            return allBreakdowns_[title];
        }
        if (!counts_) {
            const int n = w_.params();
            counts_ =
                db_.prepare("SELECT f.session_type, f.title, f.kind, f.name, f.count, f.frames FROM title_counts f" +
                            w_.andAlso("f.session_type = $" + std::to_string(n + 1) + " AND f.title = $" +
                                       std::to_string(n + 2) + " AND f.kind <> '" + kCountModule + "'"));
        }
        int i = w_.bind(*counts_);
        counts_->bind(++i, int64_t{title.first});
        counts_->bind(++i, std::string_view(title.second));
        std::map<std::string, std::map<std::string, int64_t>> out;
        while (counts_->step()) addBreakdown(out, *counts_);
        counts_->reset();
        return out;
    }

private:
    void addBreakdown(std::map<std::string, std::map<std::string, int64_t>> &into, db::Statement &st) {
        checkedCount(name_, st.int64(5));  // the frames that added the crashes
        addCount(name_, into[st.text(2)][st.text(3)], st.int64(4));
    }

    void readAllMembers() {
        if (readMembers_) return;
        readMembers_ = true;
        auto st = db_.prepare(membersSql(w_, "b.title IS NOT NULL"));
        w_.bind(*st);
        while (st->step()) {
            const TitleKey title{static_cast<uint16_t>(st->int64(KeyCol::session)), st->text(MemberCol::title)};
            if (shown_.count(title) != 0) addMemberFile(name_, allMembers_[title], *st);
        }
        st->reset();
    }

    void readAllLight() {
        if (readLight_) return;
        readLight_ = true;
        auto st = db_.prepare(lightSql(w_, "b.title IS NOT NULL"));
        w_.bind(*st);
        while (st->step()) {
            const TitleKey title{static_cast<uint16_t>(st->int64(KeyCol::session)), st->text(LightCol::title)};
            if (shown_.count(title) != 0) addLightFile(name_, allLight_[title], *st);
        }
        st->reset();
    }

    void readAllBreakdowns() {
        if (readBreakdowns_) return;
        readBreakdowns_ = true;
        auto st = db_.prepare("SELECT f.session_type, f.title, f.kind, f.name, f.count, f.frames FROM title_counts f" +
                              w_.andAlso(std::string("f.kind <> '") + kCountModule + "'"));
        w_.bind(*st);
        while (st->step()) {
            const TitleKey title{static_cast<uint16_t>(st->int64(0)), st->text(1)};
            if (shown_.count(title) != 0) addBreakdown(allBreakdowns_[title], *st);
        }
        st->reset();
    }

    db::Database &db_;
    const std::string &name_;
    const Where w_;
    const bool bulk_;
    std::set<TitleKey> shown_;
    BucketDetails details_;
    std::unique_ptr<db::Statement> ofTitle_, ofVersion_, light_, counts_;
    bool readMembers_ = false, readLight_ = false, readBreakdowns_ = false;
    std::map<TitleKey, MemberMap> allMembers_;
    std::map<TitleKey, LightMap> allLight_;
    std::map<TitleKey, std::map<std::string, std::map<std::string, int64_t>>> allBreakdowns_;
    std::set<int64_t> wanted_;
};

std::vector<NamedCount> listOf(const std::map<std::string, int64_t> &counts) {
    std::vector<NamedCount> out;
    for (const auto &[name, n] : counts) out.push_back({name, n});
    return out;
}

// The breakdowns of a row, by kind, as loadDetails and groupByTitle sum
// them.
void setBreakdowns(Figures &f, const std::map<std::string, std::map<std::string, int64_t>> &byKind) {
    const std::pair<const char *, std::vector<NamedCount> *> kinds[] = {{kCountCode, &f.codes},
                                                                        {kCountPlatform, &f.platforms},
                                                                        {kCountLanguage, &f.languages},
                                                                        {kCountAdapter, &f.adapters},
                                                                        {kCountSystem, &f.systems}};
    for (const auto &[kind, into] : kinds) {
        const auto it = byKind.find(kind);
        *into = it == byKind.end() ? std::vector<NamedCount>() : listOf(it->second);
    }
    sortBreakdowns(f);
}

// The sums of each title over its session types, under session type 0,
// with the crashes of each session type it has; every session type's
// crashes per version under 0 too.
void mergeSessions(const std::string &name, SelectionSums &sums,
                   std::map<std::string, std::vector<SessionCount>> &sessionsOf) {
    std::map<TitleKey, TitleSums> merged;
    for (const auto &[key, t] : sums.titles) {
        TitleSums &m = merged[{0, key.second}];
        addCount(name, m.crashes, t.crashes);
        addCount(name, m.frames, t.frames);
        addCount(name, m.damaged, t.damaged);
        for (const auto &[v, n] : t.versions) addCount(name, m.versions[v], n);
        sessionsOf[key.second].push_back({key.first, t.crashes});  // in session type order, as the map is
    }
    sums.titles = std::move(merged);
    sums.versionTotals = {{0, sums.perVersion}};
}

}  // namespace

TitleTable loadTitleTableFromBuckets(db::Database &db, const TopSelection &selection) {
    // Rows are made of every selected bucket.
    TopSelection all = selection;
    all.limit = 0;
    TopTable buckets = loadRanked(db, all);
    loadTitles(db, all, buckets.rows);
    try {
        return groupByTitle(
            buckets, selection.limit, [&](std::vector<TopRow> &rows) { loadDetails(db, all, rows); },
            selection.hiddenTitle, selection.acrossSessions);
    } catch (const DamagedIndexError &e) {
        if (!e.namesDatabase()) throwDamaged(db.name(), e.damage());
        throw;
    }
}

TitleTable loadTitleTable(db::Database &db, const TopSelection &sel, TitleDetail detail) {
    if (!everyBucketTitled(db)) return loadTitleTableFromBuckets(db, sel);
    return loadTitleTableOf(db, sel, readSums(db, sel), detail);
}

bool titlesComplete(db::Database &db) { return everyBucketTitled(db); }

TitleTable loadTitleTableOf(db::Database &db, const TopSelection &sel, SelectionSums sums, TitleDetail detail,
                            std::optional<std::vector<StuckFile>> stuck) {
    const std::string &name = db.name();
    // Rows merged over session types: each title's sums under session type
    // 0, read back through the parts it has in each session type.
    std::map<std::string, std::vector<SessionCount>> sessionsOf;
    if (sel.acrossSessions) mergeSessions(name, sums, sessionsOf);
    TitleTable table;
    table.acrossSessions = sel.acrossSessions;

    table.totals = sums.totals;
    table.stuck = stuck ? std::move(*stuck) : loadStuck(db, sel);
    addCount(name, table.totals.damaged, badHeaders(table.stuck));
    for (const auto &[v, n] : sums.perVersion) table.versions.push_back({v, n});

    std::vector<TitleRank> ranked;
    for (const auto &[key, t] : sums.titles) ranked.push_back({key.first, key.second, t.crashes});
    table.rowsInSelection = rankTitles(ranked, sel.limit, sel.hiddenTitle, sel.acrossSessions);

    // A row's parts: (session type, title) as the index keeps them.
    auto partsOf = [&](const TitleRank &g) {
        std::vector<TitleKey> parts;
        if (!sel.acrossSessions) return std::vector<TitleKey>{{g.session, g.title}};
        for (const SessionCount &c : sessionsOf.at(g.title)) parts.emplace_back(c.sessionType, g.title);
        return parts;
    };
    std::vector<TitleRank> shownParts;
    for (const TitleRank &g : ranked)
        for (const TitleKey &k : partsOf(g)) shownParts.push_back({k.first, k.second, 0});
    RowReader read(db, sel, shownParts);
    const bool full = detail == TitleDetail::Full;
    std::vector<int64_t> stackFiles;  // of each row, with a long table
    for (const TitleRank &g : ranked) {
        const TitleKey key{g.session, g.title};
        const TitleSums &t = sums.titles.at(key);
        TitleRow row;
        row.rank = static_cast<int64_t>(table.rows.size()) + 1;
        row.sessionType = g.session;
        row.sessionTypes =
            sel.acrossSessions ? sessionsOf.at(g.title) : std::vector<SessionCount>{{g.session, t.crashes}};
        const std::vector<TitleKey> parts = partsOf(g);
        auto membersOf = [&](const std::optional<Version> &only) {
            std::vector<Member> all;
            for (const TitleKey &k : parts)
                for (Member &m : read.members(k, only)) all.push_back(std::move(m));
            return all;
        };
        row.title = g.title;
        row.figures.count = t.crashes;
        row.figures.frames = t.frames;
        row.figures.damaged = t.damaged;
        row.figures.share = shareOf(t.crashes, table.totals.crashes);
        setVersionFigures(row, t.versions, sums.versionTotals.at(g.session));
        if (detail == TitleDetail::Sums) {
            table.rows.push_back(std::move(row));
            continue;
        }

        // The sample: the latest frame of the newest version; only that
        // version's buckets are read in full, unless none of them has a
        // frame.
        const Version last = t.versions.rbegin()->first;
        std::vector<Member> members = membersOf(last);
        std::vector<const TopRow *> oldestFirst;
        std::unordered_map<const TopRow *, const Member *> memberOf;
        auto order = [&] {
            oldestFirst.clear();
            memberOf.clear();
            for (const Member &m : members) {
                oldestFirst.push_back(&m.row);
                memberOf[&m.row] = &m;
            }
            sortOldestFirst(oldestFirst);
        };
        order();
        const TopRow *sample = latestOfVersion(oldestFirst, last);
        if (sample == nullptr) {
            members = membersOf(std::nullopt);
            order();
            if (oldestFirst.empty()) throwDamaged(name, "sums by title of buckets that are not there");
            sample = oldestFirst.back();
        }
        row.figures.sample = sample->latest;
        row.figures.code = sample->figures.code;
        row.figures.codeName = sample->figures.codeName;

        if (full) {
            // Every bucket, lightly: signatures, first and last seen, and
            // the order of the buckets whose files keep comments.
            LightMap light;
            for (const TitleKey &k : parts) light.merge(read.light(k));
            std::set<uint32_t> signatures;
            std::vector<TopRow> commented;
            for (const auto &[k, l] : light) {
                signatures.insert(static_cast<uint32_t>(std::get<3>(k)));
                Figures &f = row.figures;
                if (l.firstSeen && (!f.firstSeen || *l.firstSeen < *f.firstSeen)) f.firstSeen = l.firstSeen;
                if (l.lastSeen && (!f.lastSeen || *l.lastSeen > *f.lastSeen)) f.lastSeen = l.lastSeen;
                if (l.comments == 0) continue;
                TopRow b;
                b.sessionType = static_cast<uint16_t>(std::get<0>(k));
                b.major = static_cast<uint16_t>(std::get<1>(k));
                b.minor = static_cast<uint16_t>(std::get<2>(k));
                b.signature = static_cast<uint32_t>(std::get<3>(k));
                b.figures.firstSeen = l.firstSeen;
                commented.push_back(std::move(b));
            }
            row.signatures.assign(signatures.begin(), signatures.end());
            // Comments of the oldest buckets first, until the row has its
            // share.
            std::vector<const TopRow *> commentOrder;
            for (const TopRow &b : commented) commentOrder.push_back(&b);
            sortOldestFirst(commentOrder);
            std::vector<std::string> &comments = row.figures.comments;
            for (const TopRow *b : commentOrder) {
                if (comments.size() >= static_cast<std::size_t>(kCommentsKept)) break;
                for (std::string &c : read.comments(*b))
                    if (comments.size() < static_cast<std::size_t>(kCommentsKept)) comments.push_back(std::move(c));
            }
            std::map<std::string, std::map<std::string, int64_t>> breakdowns;
            for (const TitleKey &k : parts)
                for (const auto &[kind, names] : read.breakdowns(k))
                    for (const auto &[n, count] : names) addCount(name, breakdowns[kind][n], count);
            setBreakdowns(row.figures, breakdowns);
            // One sample per newest version; the newest one's buckets are
            // read already.
            std::vector<Member> ofVersion;
            row.figures.samples = rowSamples(t.versions, [&](Version v) -> const TopRow * {
                if (v == last) return latestOfVersion(oldestFirst, v);
                ofVersion = membersOf(v);
                std::vector<const TopRow *> buckets;
                for (const Member &m : ofVersion) buckets.push_back(&m.row);
                sortOldestFirst(buckets);
                return latestOfVersion(buckets, v);
            });
            const Member &s = *memberOf.at(sample);
            if (s.row.figures.sample) row.figures.stack = read.stack(s.picks.firstFile);
            stackFiles.push_back(s.row.figures.sample ? s.picks.firstFile : 0);
        }
        table.rows.push_back(std::move(row));
    }
    if (full) {
        auto stacks = read.stacks();
        for (std::size_t i = 0; i < table.rows.size() && !stacks.empty(); ++i) {
            const auto it = stacks.find(stackFiles[i]);
            if (it != stacks.end()) table.rows[i].figures.stack = it->second;
        }
    }
    return table;
}

}  // namespace cxr::index
