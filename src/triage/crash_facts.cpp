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

}  // namespace

std::vector<VersionFacts> versionFacts(db::Database &db, const std::string &title, std::optional<uint16_t> session) {
    const std::string sql = std::string("SELECT f.major, f.minor, f.count, f.last_seen, f.seen_order") + kBucketFiles +
                            " WHERE b.title = $1" + (session ? " AND b.session_type = $2" : "");
    auto st = db.prepare(sql);
    if (session)
        st->with(title, int64_t{*session});
    else
        st->with(title);
    // Summed here, each count checked, rather than trusted to the server.
    std::map<tree::Version, VersionFacts> byVersion;
    const std::string &name = db.name();
    while (st->step()) {
        const tree::Version v{checkedShort(name, st->int64(0)), checkedShort(name, st->int64(1))};
        VersionFacts &f = byVersion[v];
        f.version = v;
        f.crashes = index::checkedSum(name, f.crashes, index::checkedCount(name, st->int64(2)));
        if (!st->isNull(3)) {
            const int64_t seen = index::checkedTime(name, st->int64(3));
            if (!f.lastSeen || seen > *f.lastSeen) f.lastSeen = seen;
        }
        if (!st->isNull(4)) {
            const int64_t order = index::checkedCount(name, st->int64(4));
            if (!f.lastOrder || order > *f.lastOrder) f.lastOrder = order;
        }
    }
    std::vector<VersionFacts> out;
    for (auto &[v, f] : byVersion) out.push_back(f);
    return out;
}

std::vector<uint16_t> sessionsOfTitle(db::Database &db, const std::string &title) {
    auto st = db.prepare("SELECT DISTINCT session_type FROM buckets WHERE title = $1 ORDER BY session_type");
    st->with(title);
    std::vector<uint16_t> out;
    while (st->step()) out.push_back(checkedShort(db.name(), st->int64(0)));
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
