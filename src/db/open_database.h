// Choosing the index database from the command line's --db.
#pragma once

#include <memory>
#include <string>

#include "db/database.h"
#include "db/sqlite_database.h"

namespace cxr::db {

// The index of a crash tree when --db is not given.
std::string defaultDatabase(const std::string &crashDir);

// spec as messages show it: a URI without any password.
std::string databaseName(const std::string &spec);

// Opens the database that spec names: a postgresql:// or postgres:// URI
// selects a PostgreSQL server, anything else is an SQLite file path.
// Throws DbError.
std::unique_ptr<Database> openDatabase(const std::string &spec, OpenMode mode);

}  // namespace cxr::db
