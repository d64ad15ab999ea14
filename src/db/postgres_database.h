// The crash index on a PostgreSQL server, shared by the indexers of several
// hosts.
#pragma once

#include <memory>
#include <string>

#include "db/database.h"

namespace cxr::db {

// Connects to the server that uri names (a libpq connection URI without a
// password: that comes from ~/.pgpass or PGPASSWORD). Throws DbError.
//
// Writes inside a transaction go to the server in batches: a statement
// that returns no rows is queued, and the queue is sent in one round trip
// with the next statement whose rows are needed, or with the commit. An
// error of a queued statement is thrown from that later call.
std::unique_ptr<Database> openPostgres(const std::string &uri);

}  // namespace cxr::db
