// The files of an SQLite reader as the reader sees them: those of the
// system's own VFS, except a WAL file that holds no more than its header.
//
// A writer writes the WAL's header and then its first frames; killed in
// between, it leaves a WAL of its header alone, whose transactions are all
// in the database file already (a WAL starts again only once every frame of
// it is in the file). A read-only reader that finds no live writer builds
// the WAL index from the WAL file in its own memory; SQLite cannot do that
// from a header alone and fails every read ("locking protocol") until a
// writer comes. To this VFS that WAL is empty: the reader reads the last
// committed state, the database file, under SQLite's own locks.
#pragma once

namespace cxr::db {

// The name of that VFS, registered on the first call (not as the default);
// null when it cannot be registered.
const char *sqliteReaderVfs();

}  // namespace cxr::db
