#include "open_database.h"

namespace cxr_index {

std::string defaultDatabase(const std::string &crashDir) { return crashDir + "/cxrindex.db"; }

std::unique_ptr<Database> openDatabase(const std::string &spec, OpenMode mode) {
    return openSqlite(spec, mode);
}

}  // namespace cxr_index
