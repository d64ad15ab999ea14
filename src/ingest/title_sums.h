// The sums by title of the crash index, kept beside the rows they sum so
// that cxrtop ranks titles, and shows a title's figures, without reading
// every bucket of the selection (schema.h lists the tables):
//
//   title_sums       per session type, title, version and source: that
//                    source's buckets of the title in that version (buckets),
//                    their file rows (files), and the sums over those rows
//                    of crashes, frames, damaged frames and comments kept.
//   title_counts     per session type, title, version, source, kind and
//                    name: the crashes and frames of those files'
//                    file_counts rows.
//   version_buckets  per session type and version: the buckets that have a
//                    file row of any source.
//
// A bucket counts under its title, so a bucket without a title yet (its
// title is made at the end of each cxrindex run) is in none of the sums by
// title: the readers read the buckets themselves while one is untitled. A
// row whose files (title_sums), frames (title_counts) or buckets
// (version_buckets) come to 0 is removed. Every sum is exact at every
// commit: each writer of files, file_counts or bucket titles changes the
// sums in the same transaction, holding kTitleSumsLock:
//
//   - the indexer (IndexStore) adds what its writes changed at the end of
//     each transaction (SumsWriter), and there takes a bucket whose
//     first stack was written again out of the sums, clearing its title;
//   - titleBuckets moves a bucket whose title changes from the old title's
//     sums to the new one's (BucketShare), or makes all the sums again
//     when every title is made again (rebuildTitleSums);
//   - removeFileRows (file_removal.h) takes out what the files it removes
//     added, for --drop-source and for files gone from their tree;
//   - the schema's upgrade makes them from the rows (rebuildTitleSums).
//
// The lock is what keeps the sums exact when several indexers share a
// PostgreSQL server: bucket titles change, and titles are read to add to
// their sums, only while it is held, so no run adds to a title that
// another run has just moved a bucket away from; and since a run takes it
// only for the short end of each transaction, runs on different sources
// still write their files at the same time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "db/database.h"
#include "ingest/bucket_key.h"

namespace cxr::index {

// The lock every writer of the sums by title holds until its transaction
// ends (db::Database::lockTransaction).
inline constexpr const char *kTitleSumsLock = "cxrindex title sums";

// Takes kTitleSumsLock for the rest of the transaction.
void lockTitleSums(db::Database &db);

// What changes in one (kind, name) row of a file's breakdown.
struct CountDelta {
    int64_t count = 0;   // crashes
    int64_t frames = 0;  // frames that added them
};

// What one source's writes in a transaction changed in a bucket's file
// rows: file rows added (below 0: removed) and the change of their sums.
struct SumsDelta {
    int64_t files = 0;
    int64_t crashes = 0, frames = 0, damaged = 0, comments = 0;
    std::map<std::pair<std::string, std::string>, CountDelta> counts;  // (kind, name)
    bool restacked = false;  // its first stack may have changed: its title is to be made again
};
using SumsDeltas = std::map<BucketKey, SumsDelta>;

// Moves whole buckets in and out of the sums by title: for a writer that
// changes a bucket's title, while holding kTitleSumsLock.
class BucketShare {
public:
    explicit BucketShare(db::Database &db);

    // Adds (sign 1) or takes out (sign -1) everything the bucket's file
    // rows, of every source, add to the sums of its title as it stands;
    // nothing for a bucket without a title.
    void add(const BucketKey &bucket, int sign);

private:
    std::unique_ptr<db::Statement> sums_, counts_, emptySums_, emptyCounts_;
};

// Writes the changes of one source's file rows into the sums, with its
// statements prepared once for all the transactions of a run.
class SumsWriter {
public:
    explicit SumsWriter(db::Database &db);

    // Adds what the source's file rows changed to the sums by title (under
    // each bucket's title) and to version_buckets, then takes every
    // restacked bucket out of the sums and clears its title, all under
    // kTitleSumsLock and in the caller's transaction, where the file rows
    // were written.
    void apply(const std::string &source, const SumsDeltas &deltas);

private:
    db::Database &db_;
    std::unique_ptr<db::Statement> now_, version_, emptyVersion_, sums_, counts_, emptySums_, emptyCounts_, untitle_;
    BucketShare share_;
};

// Makes every sum again from the rows, under kTitleSumsLock, in the
// caller's transaction.
void rebuildTitleSums(db::Database &db);

}  // namespace cxr::index
