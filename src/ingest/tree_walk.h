// The per-signature logs of a crash tree, as the indexer finds them: every
// regular file whose path has the tree's layout (tree/crash_tree.h), in
// sorted order, with the bucket its path names and what lstat said of it.
// Names that are not of the layout, as cxrsplit writes it, are passed over
// without a word (a folder "03" or "1.02" beside "3" and "1.2" as well:
// never a second name for one bucket); folders and files that
// cannot be read are reported and passed over. No symbolic link inside the
// tree is followed: a link where a folder or a log of the layout should be
// is reported and passed over (the root itself may be a link).
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ingest/index_store.h"

namespace cxr::index {

struct TreeFile {
    std::string path;  // relative to the crash directory
    BucketKey bucket;
    struct stat st {};
};

// What was wrong with a folder or file of the layout.
enum class TreeFault {
    Unreadable,  // could not be read
    Link,        // a symbolic link, not followed
};

// Gets one line (without the program's name) about a folder or file that
// was passed over, and why.
using TreeProblem = std::function<void(TreeFault fault, const std::string &line)>;

// The logs under root; none, with errno set, when root itself cannot be
// read.
std::optional<std::vector<TreeFile>> walkTree(const std::string &root, const TreeProblem &problem);

}  // namespace cxr::index
