// Titles of the index's buckets: each bucket's title is made from the
// stack of its first frame (symbolized against a map catalog when one is
// given) and stored with the bucket. The digest of the rules and the
// catalog that the stored titles were made under is kept in the meta
// table: while it stays the same only buckets without a title get one
// (new buckets, and buckets whose first stack changed); when it changes
// every title is made again. Either way the work grows with the number of
// buckets, not of frames.
//
// A run that knows less never undoes titles: when the stored titles were
// made with a catalog and this run has none, it keeps every title and the
// digest, titles only buckets without a title, and marks those titles
// unsymbolized; the next run with the index's catalog makes them again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cxr/cxr.h"
#include "db/database.h"
#include "title/title_rules.h"

namespace cxr::index {

struct TitleSources {
    const cxr::title::Rules *rules = nullptr;
    std::string catalogPath;          // empty without a catalog
    cxr_mapcat_t *catalog = nullptr;  // read from catalogPath, or null
};

struct TitleSummary {
    int64_t titled = 0;         // buckets that got a title
    bool remade = false;        // the rules or the catalog changed: every title was made again
    bool unsymbolized = false;  // no catalog where the titles have one: only new buckets, marked
};

// A subquery: the id of the file whose first stack gives the title of
// bucket `b` (a row of the buckets table, named b in the outer query): the
// file whose frames were seen first (ties: the file indexed first).
extern const char *const kTitleFileOfBucket;

// Gives every bucket of the index that needs one its title, in one
// transaction with the digest. Throws DbError.
TitleSummary titleBuckets(db::Database &db, const TitleSources &sources);

// The map catalog the stored titles were made with, as the indexing host
// named it (an absolute path); none when they were made without one.
std::optional<std::string> titleCatalog(db::Database &db);

// True when any bucket of the index has a title.
bool hasTitles(db::Database &db);

}  // namespace cxr::index
