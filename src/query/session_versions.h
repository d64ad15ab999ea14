// The session types and versions a selection of the crash index holds
// crashes of: what a report offers to narrow the selection by.
#pragma once

#include <cstdint>
#include <vector>

#include "db/database.h"
#include "query/top_query.h"
#include "tree/crash_tree.h"

namespace cxr::index {

// A session type with a version it has crashes in.
struct SessionVersion {
    uint16_t session = 0;
    tree::Version version;

    auto operator<=>(const SessionVersion &) const = default;
};

// Each session type and version of the selection (its limit aside) that
// holds at least one crash, once, by session type then version. Throws
// DbError.
std::vector<SessionVersion> sessionVersions(db::Database &db, const TopSelection &selection);

}  // namespace cxr::index
