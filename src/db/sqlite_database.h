// The crash index in an SQLite database file, in WAL mode.
//
// Writers and readers may be different Unix users: the collector writes
// the index, anyone who may read the file reads it. A writer keeps the
// WAL files (<file>-wal, <file>-shm) in place when it closes (SQLite's
// persistent WAL), with the file's own permissions, so that a reader never
// has to make them. A reader opens the file read-only and makes no file at
// all: it reads through the WAL files the writer left, with the shared
// memory mapped read-only (SQLite's readonly_shm: a reader that cannot write
// <file>-shm keeps a private copy of it); an index in WAL mode without them
// (made by an earlier version, whose writer removed them) is read as an
// immutable file while the reader holds a shared lock on it that keeps
// every writer out (see lockSource).
#pragma once

#include <memory>
#include <string>

#include "db/database.h"

namespace cxr::db {

enum class OpenMode {
    Create,    // a writer: makes the file when it is missing
    Existing,  // a writer: the file must exist
    ReadOnly,  // a reader: the file must exist; never written, and no file is made
};

// Opens (or makes) the database file at path. Throws DbError when it
// cannot be opened.
std::unique_ptr<Database> openSqlite(const std::string &path, OpenMode mode);

}  // namespace cxr::db
