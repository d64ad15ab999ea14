// Writing the crash index: the rows of one crash tree's files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/database.h"
#include "ingest/bucket_key.h"
#include "ingest/file_removal.h"
#include "ingest/file_tail.h"
#include "ingest/record_facts.h"
#include "ingest/title_sums.h"

namespace cxr::index {

// A file's row: its identity, how far it is indexed, and its totals.
struct FileRow {
    int64_t id = 0;  // 0 until the row is written
    BucketKey bucket;
    int64_t device = 0, inode = 0;
    int64_t indexedTo = 0;   // offset behind the last whole frame indexed
    int64_t lengthSeen = 0;  // the file's length when it was last read
    int64_t frames = 0, count = 0, damaged = 0, comments = 0;
    std::optional<int64_t> code, firstOffset, lastOffset, firstSeen, lastSeen;
    // Where and why the last read stopped short of the file's end; unset
    // when it read the file to the end it had (a frame cut short included).
    std::optional<int64_t> stopOffset;
    std::optional<std::string> stopReason;
    // The last frames indexed (none before the first, and for a row of an
    // index from before tails were kept), and the file's status change
    // time (st_ctim in nanoseconds) when it was last read, none when it
    // was too recent to tell a later change by: a file of the same length
    // and time is left alone, any other has its tail checked.
    std::optional<FileTail> tail;
    std::optional<int64_t> changedNs;
    // Its module rows are missing (module_gaps, schema.h): set by
    // loadFiles; the writeFile whose delta holds them all clears it.
    bool modulesMissing = false;
    bool modulesComplete = false;  // set by the caller for that writeFile
};

struct Comment {
    int64_t frameOffset = 0;
    int64_t item = 0;  // its place among the frame's comments
    std::string text;
};

// A day of a file's history (file_days): its frames first indexed that day.
struct DayFrames {
    int64_t day = 0;  // days since 1970-01-01, UTC
    int64_t frames = 0;
};

// What newly read frames add to a file's breakdown rows.
struct FileDelta {
    std::map<std::pair<const char *, std::string>, CountDelta> counts;  // (kind, name) -> crashes and frames
    std::map<int64_t, CountDelta> days;                                 // day -> crashes and frames
    std::vector<Comment> comments;
    std::vector<cxr::StackFrame> stack;  // set when the file's first frame is among them
    bool empty() const { return counts.empty() && days.empty() && comments.empty() && stack.empty(); }
    void clear() { *this = FileDelta(); }
};

// Writes one source's files into the index, inside the caller's
// transactions. What the writes change in the sums by title (title_sums.h)
// is kept until flushSums, which the caller runs before every commit.
class IndexStore {
public:
    IndexStore(db::Database &db, std::string source);

    // Every file row of the source, by path relative to the crash tree.
    std::unordered_map<std::string, FileRow> loadFiles();

    // Removes what a file's frames added to its breakdown, comments,
    // stack and history (the file is indexed again); the row's totals go
    // with the next writeFile. Returns the history it had, oldest day
    // first: the days its frames were first seen, for the frames read
    // again.
    std::vector<DayFrames> clearFile(const FileRow &row);
    // Removes the file's module rows (kCountModule) and what they add to
    // the sums: a file whose module rows are read again from its start.
    void clearModules(const FileRow &row);
    // Writes the file's row (setting row.id for a new one) and its tail,
    // and adds delta;
    // with row.modulesComplete, takes the file out of module_gaps and
    // clears both flags.
    void writeFile(const std::string &path, FileRow &row, const FileDelta &delta);
    // Adds what the writes since the last flush changed to the sums by
    // title, and counts the commit in the index's order of commits giving
    // its order to the files whose crashes it saw (schema.h), in the open
    // transaction: call it right before each commit.
    void flushSums();
    // Removes files of the source by id with everything they add to the
    // index (removeFileRows, file_removal.h), in the open transaction, and
    // forgets them: the way an indexing run removes files.
    RemovedFiles removeFiles(const std::vector<int64_t> &ids);

private:
    // What a file's row adds to the sums, as the index holds it.
    struct Totals {
        int64_t count = 0, frames = 0, damaged = 0, comments = 0;
    };

    db::Database &db_;
    std::string source_;
    std::unique_ptr<db::Statement> bucket_, file_, count_, comment_, stack_;
    std::unique_ptr<db::Statement> countsOf_, clearCounts_, clearComments_, clearStack_, clearGap_;
    std::unique_ptr<db::Statement> modulesOf_, clearModules_;
    std::unique_ptr<db::Statement> day_, daysOf_, clearDays_, tail_;
    std::unordered_map<int64_t, Totals> written_;  // by file id
    SumsDeltas pending_;                           // since the last flush
    std::vector<int64_t> seen_;                    // files with frames read since the last flush
    std::unique_ptr<db::Statement> nextOrder_, fileOrder_;
    std::optional<SumsWriter> sums_;  // made at the first flush
};

}  // namespace cxr::index
