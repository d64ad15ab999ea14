// The per-signature logs of a crash tree, as the indexer finds them: every
// regular file whose path has the tree's layout (tree/crash_tree.h), in
// sorted order, with the bucket its path names and what stat said of it.
// Names that are not of the layout are passed over; folders and files that
// cannot be read are reported and passed over.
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

// Gets one line (without the program's name) about a folder or file that
// could not be read.
using TreeProblem = std::function<void(const std::string &line)>;

// The logs under root; none, with errno set, when root itself cannot be
// read.
std::optional<std::vector<TreeFile>> walkTree(const std::string &root, const TreeProblem &problem);

}  // namespace cxr::index
