// The crash index in an SQLite database file, in WAL mode.
#pragma once

#include <memory>
#include <string>

#include "db/database.h"

namespace cxr::db {

enum class OpenMode {
    Create,    // make the file when it is missing
    Existing,  // the file must exist
};

// Opens (or makes) the database file at path. Throws DbError when it
// cannot be opened.
std::unique_ptr<Database> openSqlite(const std::string &path, OpenMode mode);

}  // namespace cxr::db
