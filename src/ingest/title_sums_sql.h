// The SQL texts that the writers of the sums by title share
// (title_sums.cpp, file_removal.cpp): the heads and tails of the upserts
// that add to the sums.
#pragma once

namespace cxr::index::sums_sql {

// The upserts add their values to a row that is there; the SELECT of an
// INSERT ... SELECT always has a WHERE clause, which SQLite needs to tell
// ON CONFLICT from the ON of a join.
inline constexpr const char *kSumsColumns =
    "INSERT INTO title_sums (session_type, title, major, minor, source, buckets, files, crashes, frames, damaged,"
    " comments) ";
inline constexpr const char *kSumsAdded =
    " ON CONFLICT (session_type, title, major, minor, source) DO UPDATE SET"
    " buckets = title_sums.buckets + excluded.buckets, files = title_sums.files + excluded.files,"
    " crashes = title_sums.crashes + excluded.crashes, frames = title_sums.frames + excluded.frames,"
    " damaged = title_sums.damaged + excluded.damaged, comments = title_sums.comments + excluded.comments";
inline constexpr const char *kCountsColumns =
    "INSERT INTO title_counts (session_type, title, major, minor, source, kind, name, count, frames) ";
inline constexpr const char *kCountsAdded =
    " ON CONFLICT (session_type, title, major, minor, source, kind, name) DO UPDATE SET"
    " count = title_counts.count + excluded.count, frames = title_counts.frames + excluded.frames";
inline constexpr const char *kVersionsColumns = "INSERT INTO version_buckets (session_type, major, minor, buckets) ";
inline constexpr const char *kVersionsAdded =
    " ON CONFLICT (session_type, major, minor) DO UPDATE SET buckets = version_buckets.buckets + excluded.buckets";

// Files and buckets joined on the bucket's key.
inline constexpr const char *kBucketFiles =
    " FROM buckets b JOIN files f ON f.session_type = b.session_type AND f.major = b.major AND f.minor = b.minor"
    " AND f.signature = b.signature";

}  // namespace cxr::index::sums_sql
