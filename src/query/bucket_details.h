// The details of buckets that every grouping shows, read one way: where a
// bucket's frames lie among its files (its first frame, the sample, and its
// latest), its comments (the oldest file's first) and the stack of a file,
// for one bucket through the indexes or for every bucket of a selection at
// once. The rows by bucket (top_query.h) and by title (title_table.h) read
// them here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cxr_cxx/stack_frame.h"
#include "db/database.h"
#include "query/selection_sql.h"
#include "query/top_query.h"

namespace cxr::index {

// A bucket's key: session type, major, minor, signature.
using BucketKey = std::tuple<int64_t, int64_t, int64_t, int64_t>;

// A file of a bucket with frames, as far as its frames' places need.
struct BucketFile {
    int64_t id = 0;
    std::string path;
    int64_t firstOffset = 0, lastOffset = 0;
    uint32_t code = 0;  // of its first frame
    std::optional<int64_t> firstSeen, lastSeen;
};

// Which of a bucket's files hold its first and its latest frame.
struct FramePicks {
    std::pair<int64_t, int64_t> first, latest;  // (seen, file id)
    int64_t firstFile = 0;                      // the file of the sample, once there is one
};

// Adds a file with frames to a bucket: its first frame is in the file first
// seen (ties: the file indexed first; never seen: first of all), its
// sample, with its code; its latest in the file seen last (ties: the file
// indexed last).
void pickFrames(TopRow &bucket, FramePicks &picks, const BucketFile &file);

class BucketDetails {
public:
    BucketDetails(db::Database &db, const TopSelection &selection);

    // The first kCommentsKept comments of a bucket's files in the
    // selection, the file first seen first.
    std::vector<std::string> comments(const BucketKey &bucket);
    // Those of every bucket of the selection, read once.
    const std::map<BucketKey, std::vector<std::string>> &allComments();

    // The stack of a file's first frame, top entry first.
    std::vector<cxr::StackFrame> stack(int64_t fileId);
    // The stacks of these files of the selection, read at once.
    std::unordered_map<int64_t, std::vector<cxr::StackFrame>> stacks(const std::set<int64_t> &files);

private:
    db::Database &db_;
    const query_sql::Where all_, one_;
    std::unique_ptr<db::Statement> comments_, stack_;
    std::optional<std::map<BucketKey, std::vector<std::string>>> allComments_;
};

}  // namespace cxr::index
