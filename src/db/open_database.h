// Choosing the index database from the command line's --db. (The index a
// crash directory holds when --db is not given is the crash tree's:
// tree/crash_tree.h.)
#pragma once

#include <memory>
#include <string>

#include "db/database.h"
#include "db/sqlite_database.h"

namespace cxr::db {

// spec as messages show it: a URI without any password.
std::string databaseName(const std::string &spec);

// Opens the database that spec names: a postgresql:// or postgres:// URI
// selects a PostgreSQL server, anything else is an SQLite file path.
// Throws DbError.
std::unique_ptr<Database> openDatabase(const std::string &spec, OpenMode mode);

}  // namespace cxr::db
