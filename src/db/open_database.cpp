#include "db/open_database.h"

#include <unistd.h>

#include <cerrno>

#include "db/pg_uri.h"
#include "db/postgres_database.h"

namespace cxr::db {

std::string databaseName(const std::string &where) { return shownDatabase(where); }

std::unique_ptr<Database> openDatabase(const std::string &where, OpenMode mode) {
    if (isPostgresUri(where)) return openPostgres(postgresUri(where));
    if (looksLikeServer(where))
        throw DbError(shownDatabase(where) +
                      ": not a database these programs open: a PostgreSQL server is named by a postgresql:// or "
                      "postgres:// URI, an SQLite index by a file path");
    return openSqlite(where, mode);
}

bool namesMissingFile(const std::string &where) {
    if (isPostgresUri(where) || looksLikeServer(where)) return false;
    return access(where.c_str(), F_OK) != 0 && errno == ENOENT;
}

}  // namespace cxr::db
