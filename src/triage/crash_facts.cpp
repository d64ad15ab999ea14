#include "triage/crash_facts.h"

#include <map>

#include "ingest/index_checks.h"

namespace cxr::triage {
namespace {

// A bucket's files, joined on the bucket's key.
const char *const kBucketFiles =
    " FROM buckets b JOIN files f ON f.session_type = b.session_type AND f.major = b.major"
    " AND f.minor = b.minor AND f.signature = b.signature";

uint16_t checkedShort(const std::string &dbName, int64_t value) {
    if (value < 0 || value > 65535) index::throwDamaged(dbName, "a session type or version that cannot be one");
    return static_cast<uint16_t>(value);
}

using ByVersion = std::map<tree::Version, VersionFacts>;

// Adds a file's row (major, minor, count, last seen, order of the commit
// that last saw it, from column first on) to its version's facts, each count checked rather than trusted to the
// server.
void addFact(const std::string &dbName, ByVersion &byVersion, db::Statement &st, int first) {
    const tree::Version v{checkedShort(dbName, st.int64(first)), checkedShort(dbName, st.int64(first + 1))};
    VersionFacts &f = byVersion[v];
    f.version = v;
    f.crashes = index::checkedSum(dbName, f.crashes, index::checkedCount(dbName, st.int64(first + 2)));
    if (!st.isNull(first + 3)) {
        const int64_t seen = index::checkedTime(dbName, st.int64(first + 3));
        if (!f.lastSeen || seen > *f.lastSeen) f.lastSeen = seen;
    }
    if (!st.isNull(first + 4)) {
        const int64_t order = index::checkedCount(dbName, st.int64(first + 4));
        if (!f.lastOrder || order > *f.lastOrder) f.lastOrder = order;
    }
}

std::vector<VersionFacts> inVersionOrder(const ByVersion &byVersion) {
    std::vector<VersionFacts> out;
    out.reserve(byVersion.size());
    for (const auto &[v, f] : byVersion) out.push_back(f);
    return out;
}

}  // namespace

std::vector<VersionFacts> versionFacts(db::Database &db, const std::string &title, std::optional<uint16_t> session) {
    // Each session type by itself: the buckets' index leads with it.
    const std::vector<uint16_t> sessions = session ? std::vector<uint16_t>{*session} : sessionTypes(db);
    auto st = db.prepare(std::string("SELECT f.major, f.minor, f.count, f.last_seen, f.seen_order") + kBucketFiles +
                         " WHERE b.session_type = $1 AND b.title = $2");
    ByVersion byVersion;
    for (uint16_t s : sessions) {
        st->with(int64_t{s}, title);
        while (st->step()) addFact(db.name(), byVersion, *st, 0);
        st->reset();
    }
    return inVersionOrder(byVersion);
}

TitleFacts recordedTitleFacts(db::Database &db) {
    // The recorded titles first, each with the lowest version its records
    // weigh crashes from (none: its records weigh none), then their
    // buckets by the index on (session type, title), then the files of
    // the buckets of that version or later by theirs.
    auto st = db.prepare(
        "SELECT b.title, f.major, f.minor, f.count, f.last_seen, f.seen_order"
        " FROM (SELECT title, MIN(CASE WHEN decision = 'resolved' THEN fixed_major * 65536 + fixed_minor"
        "                         WHEN decision = 'ignored' THEN until_major * 65536 + until_minor END) AS since"
        "       FROM triage GROUP BY title) t"
        " CROSS JOIN buckets b"
        " LEFT JOIN files f ON t.since IS NOT NULL AND b.major * 65536 + b.minor >= t.since"
        " AND f.session_type = b.session_type AND f.major = b.major"
        " AND f.minor = b.minor AND f.signature = b.signature"
        " WHERE b.session_type = $1 AND b.title = t.title");
    TitleFacts out;
    for (uint16_t s : sessionTypes(db)) {
        st->with(int64_t{s});
        std::map<std::string, ByVersion> byTitle;
        while (st->step()) {
            ByVersion &byVersion = byTitle[st->text(0)];
            if (!st->isNull(1)) addFact(db.name(), byVersion, *st, 1);
        }
        st->reset();
        for (const auto &[title, byVersion] : byTitle) out[title][s] = inVersionOrder(byVersion);
    }
    return out;
}

std::vector<uint16_t> sessionTypes(db::Database &db) {
    // From one to the next by the index, not a scan of every bucket.
    auto st = db.prepare("SELECT session_type FROM buckets WHERE session_type > $1 ORDER BY session_type LIMIT 1");
    std::vector<uint16_t> out;
    int64_t after = -1;
    while (true) {
        st->with(after);
        if (!st->step()) break;
        out.push_back(checkedShort(db.name(), st->int64(0)));
        after = out.back();
        st->reset();
    }
    return out;
}

std::vector<uint16_t> sessionsOfTitle(db::Database &db, const std::string &title) {
    auto st = db.prepare("SELECT 1 FROM buckets WHERE session_type = $1 AND title = $2 LIMIT 1");
    std::vector<uint16_t> out;
    for (uint16_t s : sessionTypes(db)) {
        st->with(int64_t{s}, title);
        if (st->step()) out.push_back(s);
        st->reset();
    }
    return out;
}

std::vector<std::pair<uint16_t, std::string>> titlesOfSignature(db::Database &db, uint32_t signature,
                                                                std::optional<uint16_t> session) {
    auto st = db.prepare(std::string("SELECT DISTINCT session_type, title FROM buckets WHERE signature = $1") +
                         " AND title IS NOT NULL" + (session ? " AND session_type = $2" : "") +
                         " ORDER BY session_type, title");
    if (session)
        st->with(int64_t{signature}, int64_t{*session});
    else
        st->with(int64_t{signature});
    std::vector<std::pair<uint16_t, std::string>> out;
    while (st->step()) out.emplace_back(checkedShort(db.name(), st->int64(0)), st->text(1));
    return out;
}

}  // namespace cxr::triage
