// The modules of the selection's stacks that a map catalog has no map for,
// ranked by the crashes they leave unsymbolized: what to add to the
// catalog first. Formatting the rows is the programs'.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/database.h"
#include "query/top_query.h"
#include "query/window_table.h"
#include "tree/crash_tree.h"

namespace cxr::index {

// A module (name and checksum) of the selection's stacks. A file's stack
// is the one its frames share (their signature): the stack of its first
// frame, as the index stores it.
struct MissingModule {
    std::string module;  // empty for a module without a name
    uint32_t checksum = 0;
    int64_t crashes = 0;  // the crashes of the files whose stack has an entry in it
    int64_t frames = 0;   // their frames
    // Title rows (session type and title) whose title keeps the text of
    // one of its entries unsymbolized (`module@0xOFFSET`): the titles a
    // map of it would change.
    int64_t titles = 0;
    std::vector<tree::Version> versions;  // of those files, in order
};

struct MissingSymbols {
    // Modules without a map: most crashes first; ties by the module's
    // name (byte order), then its checksum.
    std::vector<MissingModule> rows;
    int64_t modules = 0;  // the modules of the selection's stacks, with a map or not
};

// The checksums that the catalog the index's titles were made with had a
// map for, as the indexing run recorded them with the titles (title_maps,
// ingest/schema.h), on any host and backend; none when it recorded none
// (titles made without a catalog, or not made again since the index kept
// them).
std::optional<std::set<uint32_t>> recordedMaps(db::Database &db);

// The modules of the selection's stacks whose checksum is not in mapped
// (the checksums a catalog lists); the selection's limit plays no part.
// With a window, only the files with crashes on its days, and their
// crashes and frames of those days (a file's frames share its stack).
// Throws DamagedIndexError for a count the index cannot hold.
MissingSymbols loadMissingSymbols(db::Database &db, const TopSelection &selection, const std::set<uint32_t> &mapped,
                                  const std::optional<TimeWindow> &window = std::nullopt);

}  // namespace cxr::index
