// Keeping the sums by title of the crash index.
#include "ingest/title_sums.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "ingest/title_sums_sql.h"

namespace cxr::index {
namespace {

using namespace sums_sql;

std::string sql(std::initializer_list<const char *> parts) {
    std::string s;
    for (const char *p : parts) s += p;
    return s;
}

// A source's change of one bucket's file rows, under the bucket's title.
const std::string kAddSums =
    sql({kSumsColumns,
         "SELECT b.session_type, b.title, b.major, b.minor, CAST($1 AS TEXT), CAST($2 AS BIGINT), CAST($3 AS BIGINT),"
         " CAST($4 AS BIGINT), CAST($5 AS BIGINT), CAST($6 AS BIGINT), CAST($7 AS BIGINT) FROM buckets b"
         " WHERE b.session_type = $8 AND b.major = $9 AND b.minor = $10 AND b.signature = $11 AND b.title IS NOT NULL",
         kSumsAdded});

// A change of a version's buckets.
const std::string kAddVersion = sql({kVersionsColumns, "VALUES ($1, $2, $3, $4)", kVersionsAdded});

// A change of one (kind, name) of a source's files of a bucket.
const std::string kAddCounts =
    sql({kCountsColumns,
         "SELECT b.session_type, b.title, b.major, b.minor, CAST($1 AS TEXT), CAST($2 AS TEXT), CAST($3 AS TEXT),"
         " CAST($4 AS BIGINT), CAST($5 AS BIGINT) FROM buckets b WHERE b.session_type = $6 AND b.major = $7"
         " AND b.minor = $8 AND b.signature = $9 AND b.title IS NOT NULL",
         kCountsAdded});

// The rows of a bucket's title and version that came to nothing.
const char *const kBucketTitle =
    " AND title = (SELECT b.title FROM buckets b WHERE b.session_type = $1 AND b.major = $2 AND b.minor = $3"
    " AND b.signature = $4) AND major = $2 AND minor = $3";
const std::string kEmptySums = sql({"DELETE FROM title_sums WHERE files = 0 AND session_type = $1", kBucketTitle});
const std::string kEmptyCounts = sql({"DELETE FROM title_counts WHERE frames = 0 AND session_type = $1", kBucketTitle});
const char *const kEmptyVersion =
    "DELETE FROM version_buckets WHERE buckets = 0 AND session_type = $1 AND major = $2 AND minor = $3";

const char *const kUntitle =
    "UPDATE buckets SET title = NULL WHERE session_type = $1 AND major = $2 AND minor = $3 AND signature = $4";

// Everything a bucket's file rows add to its title's sums, times $1.
const std::string kShareSums =
    sql({kSumsColumns,
         "SELECT b.session_type, b.title, b.major, b.minor, f.source, CAST($1 AS BIGINT), $1 * COUNT(*),"
         " $1 * SUM(f.count), $1 * SUM(f.frames), $1 * SUM(f.damaged), $1 * SUM(f.comments)",
         kBucketFiles,
         " WHERE b.session_type = $2 AND b.major = $3 AND b.minor = $4 AND b.signature = $5 AND b.title IS NOT NULL"
         " GROUP BY b.session_type, b.title, b.major, b.minor, f.source",
         kSumsAdded});
const std::string kShareCounts = sql(
    {kCountsColumns,
     "SELECT b.session_type, b.title, b.major, b.minor, f.source, c.kind, c.name, CAST($1 AS BIGINT) * SUM(c.count),"
     " $1 * SUM(c.frames)",
     kBucketFiles,
     " JOIN file_counts c ON c.file_id = f.id"
     " WHERE b.session_type = $2 AND b.major = $3 AND b.minor = $4 AND b.signature = $5 AND b.title IS NOT NULL"
     " GROUP BY b.session_type, b.title, b.major, b.minor, f.source, c.kind, c.name",
     kCountsAdded});

// Every sum from the rows.
const std::string kRebuildSums =
    sql({kSumsColumns,
         "SELECT b.session_type, b.title, b.major, b.minor, f.source, COUNT(DISTINCT f.signature), COUNT(*),"
         " SUM(f.count), SUM(f.frames), SUM(f.damaged), SUM(f.comments)",
         kBucketFiles, " WHERE b.title IS NOT NULL GROUP BY b.session_type, b.title, b.major, b.minor, f.source"});
const std::string kRebuildCounts =
    sql({kCountsColumns,
         "SELECT b.session_type, b.title, b.major, b.minor, f.source, c.kind, c.name, SUM(c.count), SUM(c.frames)",
         kBucketFiles,
         " JOIN file_counts c ON c.file_id = f.id WHERE b.title IS NOT NULL"
         " GROUP BY b.session_type, b.title, b.major, b.minor, f.source, c.kind, c.name"});
const std::string kRebuildVersions =
    sql({kVersionsColumns,
         "SELECT f.session_type, f.major, f.minor, COUNT(DISTINCT f.signature) FROM files f"
         " GROUP BY f.session_type, f.major, f.minor"});

// What the sums need to know of a bucket whose rows a source changed: its
// title, and its file rows now, of every source and of that source (the
// bucket counts once for a version while it has a row of any source, and
// once for a title's source while it has a row of that source).
struct BucketNow {
    bool titled = false;
    int64_t files = 0, filesOfSource = 0;
};

// Buckets read at once; a shorter list repeats its last.
constexpr std::size_t kBucketsRead = 500;

std::string bucketsNowSql() {
    std::string text =
        "SELECT b.session_type, b.major, b.minor, b.signature, CASE WHEN b.title IS NULL THEN 0 ELSE 1 END,"
        " (SELECT COUNT(*) FROM files g WHERE g.session_type = b.session_type AND g.major = b.major"
        " AND g.minor = b.minor AND g.signature = b.signature),"
        " (SELECT COUNT(*) FROM files g WHERE g.source = $1 AND g.session_type = b.session_type AND g.major = b.major"
        " AND g.minor = b.minor AND g.signature = b.signature)"
        " FROM (VALUES ";
    // The first row gives the columns their type.
    for (std::size_t i = 0; i < kBucketsRead; ++i) {
        text += i ? ", (" : "(";
        for (std::size_t c = 0; c < 4; ++c) {
            const std::string p = "$" + std::to_string(2 + 4 * i + c);
            text += (c ? ", " : "") + (i == 0 ? "CAST(" + p + " AS BIGINT)" : p);
        }
        text += ")";
    }
    // The columns of a VALUES list are column1, column2, ... in both SQLite
    // and PostgreSQL.
    return text +
           ") AS k JOIN buckets b ON b.session_type = k.column1 AND b.major = k.column2 AND b.minor = k.column3"
           " AND b.signature = k.column4 WHERE b.session_type >= 0";
}

// Read under the lock: no title changes, and no other run's rows come,
// before the sums are written.
std::map<BucketKey, BucketNow> bucketsNow(db::Statement *st, const std::string &source, const SumsDeltas &deltas) {
    std::map<BucketKey, BucketNow> out;
    std::vector<BucketKey> keys;
    for (const auto &[k, d] : deltas) keys.push_back(k);
    for (std::size_t first = 0; first < keys.size(); first += kBucketsRead) {
        st->reset();
        int i = 0;
        st->bind(++i, std::string_view(source));
        for (std::size_t n = 0; n < kBucketsRead; ++n) {
            const BucketKey &k = keys[std::min(first + n, keys.size() - 1)];
            for (const int64_t v : {int64_t{k.session}, int64_t{k.major}, int64_t{k.minor}, int64_t{k.signature}})
                st->bind(++i, v);
        }
        while (st->step())
            out[{static_cast<uint16_t>(st->int64(0)), static_cast<uint16_t>(st->int64(1)),
                 static_cast<uint16_t>(st->int64(2)), static_cast<uint32_t>(st->int64(3))}] = {
                st->int64(4) != 0, st->int64(5), st->int64(6)};
        st->reset();
    }
    return out;
}

// 1 when there are rows now and were none before `added` of them came, -1
// the other way round, else 0.
int64_t presence(int64_t now, int64_t added) { return (now > 0 ? 1 : 0) - (now - added > 0 ? 1 : 0); }

}  // namespace

void lockTitleSums(db::Database &db) { db.lockTransaction(kTitleSumsLock); }

SumsWriter::SumsWriter(db::Database &db)
    : db_(db),
      now_(db.prepare(bucketsNowSql())),
      version_(db.prepare(kAddVersion)),
      emptyVersion_(db.prepare(kEmptyVersion)),
      sums_(db.prepare(kAddSums)),
      counts_(db.prepare(kAddCounts)),
      emptySums_(db.prepare(kEmptySums)),
      emptyCounts_(db.prepare(kEmptyCounts)),
      untitle_(db.prepare(kUntitle)),
      share_(db) {}

void SumsWriter::apply(const std::string &source, const SumsDeltas &deltas) {
    if (deltas.empty()) return;
    lockTitleSums(db_);
    const std::map<BucketKey, BucketNow> now = bucketsNow(now_.get(), source, deltas);
    // The buckets of each version: one change per version.
    std::map<std::tuple<uint16_t, uint16_t, uint16_t>, int64_t> versions;
    for (const auto &[k, d] : deltas) {
        const auto it = now.find(k);
        if (d.files != 0 && it != now.end())
            versions[{k.session, k.major, k.minor}] += presence(it->second.files, d.files);
    }
    for (const auto &[v, n] : versions) {
        if (n == 0) continue;
        const auto [session, major, minor] = v;
        version_->with(session, major, minor, n).run();
        if (n < 0) emptyVersion_->with(session, major, minor).run();
    }

    for (const auto &[k, d] : deltas) {
        // Only titled buckets count in the sums by title.
        const auto it = now.find(k);
        if (it == now.end() || !it->second.titled) continue;
        const int64_t buckets = presence(it->second.filesOfSource, d.files);
        if (buckets != 0 || d.files != 0 || d.crashes != 0 || d.frames != 0 || d.damaged != 0 || d.comments != 0)
            sums_
                ->with(source, buckets, d.files, d.crashes, d.frames, d.damaged, d.comments, k.session, k.major,
                       k.minor, k.signature)
                .run();
        bool less = d.files < 0;
        for (const auto &[what, c] : d.counts) {
            if (c.count == 0 && c.frames == 0) continue;
            counts_->with(source, what.first, what.second, c.count, c.frames, k.session, k.major, k.minor, k.signature)
                .run();
            less = less || c.frames < 0;
        }
        if (less) {
            emptySums_->with(k.session, k.major, k.minor, k.signature).run();
            emptyCounts_->with(k.session, k.major, k.minor, k.signature).run();
        }
        if (d.restacked) {
            share_.add(k, -1);
            untitle_->with(k.session, k.major, k.minor, k.signature).run();
        }
    }
}

BucketShare::BucketShare(db::Database &db)
    : sums_(db.prepare(kShareSums)),
      counts_(db.prepare(kShareCounts)),
      emptySums_(db.prepare(kEmptySums)),
      emptyCounts_(db.prepare(kEmptyCounts)) {}

void BucketShare::add(const BucketKey &k, int sign) {
    const int64_t s = sign < 0 ? -1 : 1;
    sums_->with(s, k.session, k.major, k.minor, k.signature).run();
    counts_->with(s, k.session, k.major, k.minor, k.signature).run();
    if (s < 0) {
        emptySums_->with(k.session, k.major, k.minor, k.signature).run();
        emptyCounts_->with(k.session, k.major, k.minor, k.signature).run();
    }
}

void rebuildTitleSums(db::Database &db) {
    lockTitleSums(db);
    for (const char *table : {"title_sums", "title_counts", "version_buckets"})
        db.prepare(std::string("DELETE FROM ") + table)->run();
    for (const std::string *text : {&kRebuildSums, &kRebuildCounts, &kRebuildVersions}) db.prepare(*text)->run();
}

}  // namespace cxr::index
