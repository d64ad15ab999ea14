// The row a cxrtriage command names: a title as cxrtop prints it (or a
// signature "XXXX-XXXX", naming the title of that signature's buckets),
// in the session type given, in every session type, or, with neither, in
// the one session type that has it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "db/database.h"
#include "triage/triage_record.h"

namespace cxr::triage {

// How the row was asked for.
struct RowRequest {
    std::string title;  // or a signature
    std::optional<uint16_t> session;
    bool acrossSessions = false;
};

// A row that cannot be named: the message says why, for a user.
class LookupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The record key of the row asked for. A title with a record already is
// found whether or not a crash still has it; otherwise a crash must have
// it. Throws LookupError: a signature without a titled bucket or with
// several titles, a title no crash has (in that session type), a title in
// several session types without --session or --across-sessions; DbError.
RowKey lookupRow(db::Database &db, const RowRequest &request);

}  // namespace cxr::triage
