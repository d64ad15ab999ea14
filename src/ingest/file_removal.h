// Removing file rows from the crash index: the one way every writer takes
// files out (cxrindex --drop-source for a whole source; files gone from
// their tree for another), so that the sums by title stay exact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace cxr::index {

// The file rows to remove: every file of a source, or those of its files
// with the given ids (ids of other sources' files are left alone).
struct FileRowSet {
    std::string source;
    std::optional<std::vector<int64_t>> ids;  // unset: every file of the source
};

// What the removed rows held.
struct RemovedFiles {
    int64_t files = 0, frames = 0, crashes = 0;
};

// Removes the file rows and everything they add to the index, in the
// caller's transaction: their breakdown (file_counts), comments, stack,
// module_gaps and history (file_days) rows, what they add to the sums by
// title and to the buckets per version
// (title_sums.h; taken under kTitleSumsLock, held until the transaction
// ends), and the rows themselves. Their buckets stay, with their titles:
// a bucket that no file row is left of has no figures. The source's row
// (sources) is the caller's to keep or remove.
//
// An IndexStore writing into the same transaction must flushSums first
// (the sums are taken from the rows as they stand) and forget the rows:
// within an indexing run, IndexStore::removeFiles does both. Throws
// DbError.
RemovedFiles removeFileRows(db::Database &db, const FileRowSet &rows);

}  // namespace cxr::index
