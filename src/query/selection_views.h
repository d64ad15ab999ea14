// Every selection the site's filters offer (a session type, a version or
// both within a selection), read from the index once: the sums by title,
// the buckets per version and the stuck files of the whole selection,
// each view's share of them picked out in memory. What they give a view
// is what reading that view's selection alone gives (loadTitleTable), so
// the rows made from them (loadTitleTableOf) are the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "query/selection_sums.h"
#include "query/top_query.h"
#include "tree/crash_tree.h"

namespace cxr::index {

class SelectionViews {
public:
    // Reads the selection's sums by title, buckets per version and stuck
    // files. Throws DbError; DamagedIndexError for a sum past 64 bits.
    SelectionViews(db::Database &db, const TopSelection &selection);

    // The sums of the selection narrowed to a session type and a version
    // (either unset: every one of the selection). Throws DamagedIndexError
    // for a count that cannot be right.
    SelectionSums sums(std::optional<uint16_t> session, std::optional<tree::Version> version) const;
    // Its stuck files, in the order loadStuck gives them.
    std::vector<StuckFile> stuck(std::optional<uint16_t> session, std::optional<tree::Version> version) const;

private:
    struct Sums {
        uint16_t session;
        tree::Version version;
        std::string title;
        int64_t buckets, crashes, frames, damaged;
    };
    struct Buckets {
        uint16_t session;
        tree::Version version;
        int64_t buckets;
    };
    struct Stuck {
        uint16_t session;
        tree::Version version;
        StuckFile file;
    };
    std::string name_;
    bool bySource_;
    std::vector<Sums> sums_;
    std::vector<Buckets> buckets_;
    std::vector<Stuck> stuck_;
};

}  // namespace cxr::index
