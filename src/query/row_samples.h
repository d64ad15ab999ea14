// The samples of a row by title: the latest frame of each of its newest
// versions, so that a crash can be looked at in every recent build.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <vector>

#include "query/figures.h"
#include "query/top_query.h"
#include "tree/crash_tree.h"

namespace cxr::index {

// Samples kept per row.
inline constexpr std::size_t kSamplesKept = 5;

// For each version of the row, newest first, the latest frame of its
// buckets (latestOf: the bucket of that version with the latest frame, or
// null when none has a frame; the version is then passed over), until
// kSamplesKept are found. versions holds the row's crashes per version.
std::vector<SampleFrame> rowSamples(const std::map<tree::Version, int64_t> &versions,
                                    const std::function<const TopRow *(tree::Version)> &latestOf);

}  // namespace cxr::index
