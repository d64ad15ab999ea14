// Choosing the index database from the command line's --db. (The index a
// crash directory holds when --db is not given is the crash tree's:
// tree/crash_tree.h.)
#pragma once

#include <memory>
#include <string>

#include "db/database.h"
#include "db/sqlite_database.h"

namespace cxr::db {

// The database that where (a --db value) names, as messages show it: a
// URI (or keyword=value settings) without any password.
std::string databaseName(const std::string &where);

// Opens the database that where names: a postgresql:// or postgres:// URI
// (the scheme in any case) selects a PostgreSQL server; another URI, or
// libpq keyword=value settings, is refused (pg_uri.h: looksLikeServer);
// anything else is an SQLite file path. Throws DbError, whose message
// never holds a password.
std::unique_ptr<Database> openDatabase(const std::string &where, OpenMode mode);

// True when where names an SQLite file (as openDatabase reads it) and
// nothing is there (or only a link to nothing): the index has not been
// made, or the path is mistyped. Decided from the path alone, for a message
// after openDatabase failed with DbErrorCode::CannotOpen; false for a
// server, and for a file that is there but may not be opened.
bool namesMissingFile(const std::string &where);

}  // namespace cxr::db
