// What the index holds about a title row, for its triage: its crashes per
// version with the last time each was seen (files.last_seen, the time of
// the indexing run that last added to a file), the session types that have
// the title, and the titles of a signature's buckets. Every source and
// every version counts: a row's state does not depend on what a view
// selects. Buckets without a title yet (an index in the middle of a
// cxrindex run) count under no title.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "triage/triage_record.h"

namespace cxr::triage {

// The crashes per version of title in session type session (none: in
// every session type), in version order; empty when no bucket has the
// title. Throws DamagedIndexError for a count or time that cannot be right.
std::vector<VersionFacts> versionFacts(db::Database &db, const std::string &title, std::optional<uint16_t> session);

// Rows' crashes per version, by title, then session type.
using TitleFacts = std::map<std::string, std::map<uint16_t, std::vector<VersionFacts>>>;

// The crashes per version of every row, in each session type, whose
// title has a triage record, from the lowest version any of the title's
// records weighs crashes from (resolved in, ignored until) on: the
// versions before it are left out, and all of them when no record weighs
// any. One query per session type, each looking the recorded titles up in
// the buckets by title, whatever the number of records. A row with
// buckets but no file read has its session type and no facts. Throws as
// versionFacts.
TitleFacts recordedTitleFacts(db::Database &db);

// The session types with a bucket, ascending.
std::vector<uint16_t> sessionTypes(db::Database &db);

// The session types with a bucket of title, ascending.
std::vector<uint16_t> sessionsOfTitle(db::Database &db, const std::string &title);

// The distinct (session type, title) of the titled buckets with signature,
// in session type session only when given.
std::vector<std::pair<uint16_t, std::string>> titlesOfSignature(db::Database &db, uint32_t signature,
                                                                std::optional<uint16_t> session);

}  // namespace cxr::triage
