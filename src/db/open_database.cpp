#include "db/open_database.h"

#include "db/pg_uri.h"
#include "db/postgres_database.h"

namespace cxr::db {

std::string databaseName(const std::string &spec) { return isPostgresUri(spec) ? redactUri(spec) : spec; }

std::unique_ptr<Database> openDatabase(const std::string &spec, OpenMode mode) {
    if (isPostgresUri(spec)) return openPostgres(spec);
    return openSqlite(spec, mode);
}

}  // namespace cxr::db
