// The tables of the crash index and their version.
//
//   meta          name -> value; schema_version is the layout's number.
//   buckets       one row per (session type, version, signature), with a
//                 nullable title for readable signatures; title_unsymbolized
//                 is 1 for a title made without the catalog the index's
//                 titles are made with, to be made again once it is there.
//   sources       one row per crash tree the index holds (its name): the
//                 tree's identity, the path and host it was last indexed
//                 from, the time of that run.
//   files         one row per per-signature log of a crash tree (source,
//                 path relative to the tree): its identity, how far it is
//                 indexed, where and why indexing stopped short of its end
//                 (stop_offset, stop_reason; null when it did not), and
//                 everything its frames add to its bucket.
//   file_counts   per file: crashes by exception code, platform, language,
//                 display-adapter line, operating-system line and loaded
//                 module (moduleText, record_facts.h), each with how many
//                 times a frame added to it (1 for a row from before schema
//                 version 3, which did not keep it).
//   module_gaps   the files whose module rows are not in file_counts yet:
//                 those of an index from before schema version 4, until
//                 cxrindex reads them again (it adds their module rows and
//                 changes no other count).
//   file_comments per file: up to kCommentsKept user comments.
//   file_stack    per file: the stack of its first frame.
//   title_sums, title_counts, version_buckets
//                 the sums by title of the files' figures, and the buckets
//                 per version (title_sums.h), kept with the rows they sum.
//   triage, triage_history
//                 per title (in one session type, or in all of them): the
//                 triage decision and the actions that made it
//                 (triage/triage_store.h).
//   file_days     per file and UTC day (days since 1970-01-01): the crashes
//                 and frames of its frames first indexed that day (a file
//                 indexed again from its start keeps its frames' days);
//                 indexed by day with all its columns, so that a window
//                 of days is read from the index alone.
//   file_tails    per file: where the last frames it counts start (they
//                 end at indexed_to), the digest of their bytes
//                 (file_tail.h), and the file's status change time when it
//                 was last read (null when it was under a second old); a
//                 file whose tail is not there as it was
//                 is indexed again from its start. A file without a row
//                 here (an index from before schema version 5) is too.
//   usage_days    per session type, version and UTC day: the sessions,
//                 users and minutes of play the game's telemetry counted
//                 (usage/usage_store.h); written by cxrusage only.
//
// The index orders its own commits, whatever the clocks of the hosts that
// write it: meta's kCommitOrderKey counts the indexing transactions that
// saw crashes, files.seen_order is the count of the one that last saw
// crashes of the file (as last_seen is its time), and triage.decided_order
// the count a triage decision was taken at. A crash is seen after a
// decision when its file's seen_order is greater (triage_state.h).
//
//   title_maps    per module (name, '' for none) and checksum of the titled
//                 buckets' stacks: whether the catalog the titles were made
//                 with had its map (mapped 1 or 0), written with the titles;
//                 empty while they were made without a catalog. Readers on
//                 any host weigh missing symbols by it.
//
// A bucket's figures are the sums over its files (several hosts may file
// the same bucket), so indexing a file again only replaces that file's rows.
#pragma once

#include "db/database.h"

namespace cxr::index {

constexpr int kSchemaVersion = 9;
constexpr int kCommentsKept = 20;

// meta's name of the order of commits.
inline constexpr const char *kCommitOrderKey = "commit_order";
// meta's name of the digest of what the titles were made from
// (bucket_titles.h).
inline constexpr const char *kTitleDigestKey = "title_digest";

// Kinds of file_counts rows.
inline constexpr const char *kCountCode = "code";
inline constexpr const char *kCountPlatform = "platform";
inline constexpr const char *kCountLanguage = "language";
inline constexpr const char *kCountAdapter = "adapter";
inline constexpr const char *kCountSystem = "system";
inline constexpr const char *kCountModule = "module";

// Why indexing a file stopped short of its end (files.stop_reason): at a
// malformed frame header, or a read error followed by its system text.
inline constexpr const char *kStopBadHeader = "malformed frame header";
inline constexpr const char *kStopReadError = "read error: ";

// Checks that db holds a crash index this version can read. A database
// without any table gets the schema when create is set. Throws DbError with
// a message for a user otherwise: not an index, made by a newer version, or
// (without create) no index yet; DamagedIndexError (index_checks.h) for a
// schema version that is not a whole number. An index of an earlier schema
// version (1 to 8) is brought up to date when create is set, one version
// after the other, each in a transaction of its own, and refused (run
// cxrindex) otherwise. Changes nothing in a database it refuses.
void openSchema(db::Database &db, bool create);

}  // namespace cxr::index
