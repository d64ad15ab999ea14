// Indexing a crash tree: every per-signature log under CRASH_DIR
// (<session>/<major>.<minor>/bin/<XXXX-XXXX>.bin) adds its whole frames
// that are not indexed yet to the index, file by file, each file's frames
// committed together with its new offset.
#pragma once

#include <cstdint>
#include <string>

#include "db/database.h"

namespace cxr::index {

struct IndexProgress {
    int64_t filesDone = 0, filesToRead = 0;
    int64_t framesDone = 0;
    int64_t bytesDone = 0, bytesToRead = 0;
};

// What a run did.
struct IndexSummary {
    int64_t files = 0;           // files that had bytes to read
    int64_t frames = 0;          // frames indexed, damaged ones included
    int64_t bytes = 0;           // bytes read
    int64_t damagedFrames = 0;   // frames whose record does not decode
    int64_t badHeaders = 0;      // files stopped at a malformed frame header
    int64_t unreadable = 0;      // files and folders that could not be read
    int64_t links = 0;           // symbolic links in the tree, not followed
    int64_t vanished = 0;        // files indexed before and gone from the tree, still counted
    int64_t pruned = 0;          // files gone from the tree whose rows were removed (IndexRun::prune)
    int64_t prunedCrashes = 0;   // the crashes they held
    int64_t changed = 0;         // files changed before their indexed offset, read again from their start
    int64_t foreign = 0;         // rows of paths not in the tree's layout, removed
    int64_t foreignCrashes = 0;  // the crashes they held
    bool damaged() const { return damagedFrames + badHeaders + unreadable + links > 0; }
};

class IndexObserver {
public:
    virtual ~IndexObserver() = default;
    // One line about damage or a file that could not be read, without the
    // program's name.
    virtual void problem(const std::string &line) = 0;
    // Called often during the run (the observer decides when to show it).
    virtual void progress(const IndexProgress &) {}
};

struct IndexRun {
    std::string crashDir;
    std::string source;   // names the tree among all the index holds
    int64_t runTime = 0;  // seconds since the epoch: first_seen / last_seen of new frames
    bool prune = false;   // remove the rows of the files gone from the tree
};

// crashDir's absolute path with no symbolic link; crashDir as given when
// it cannot be resolved.
std::string absolutePath(const std::string &crashDir);

// The host name and the absolute path of crashDir, as "host:/path": the
// name of a tree's source at its first run.
std::string defaultSource(const std::string &crashDir);

// Indexes the tree. A file indexed before whose path is no longer there
// (no such file or folder) has vanished: its rows stay, and its crashes
// stay counted, unless run.prune is set, which removes them with everything they add to the index (removeFileRows, file_removal.h);
// the number left is recorded for the source (recordVanished). A file that
// is there but was passed over (unreadable, a link) has not vanished. A
// row whose path is not of the tree's layout (as an older version may
// have indexed a folder "03") is removed as --prune removes a file.
// Throws DbError when the database fails (what was committed stays, and the
// next run goes on from there), and when the crash directory itself cannot
// be read.
IndexSummary indexTree(db::Database &db, const IndexRun &run, IndexObserver &observer);

}  // namespace cxr::index
