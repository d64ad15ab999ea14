#include "db/open_database.h"

#include "db/pg_uri.h"
#include "db/postgres_database.h"

namespace cxr::db {

std::string databaseName(const std::string &spec) { return shownSpec(spec); }

std::unique_ptr<Database> openDatabase(const std::string &spec, OpenMode mode) {
    if (isPostgresUri(spec)) return openPostgres(postgresUri(spec));
    if (looksLikeServer(spec))
        throw DbError(shownSpec(spec) +
                      ": not a database these programs open: a PostgreSQL server is named by a postgresql:// or "
                      "postgres:// URI, an SQLite index by a file path");
    return openSqlite(spec, mode);
}

}  // namespace cxr::db
