// The SQL of a selection of the crash index (top_query.h), shared by the
// readers of the index: its WHERE clause and its parameters, and the
// columns of a bucket's key.
#pragma once

#include <cstddef>
#include <string>

#include "db/database.h"
#include "ingest/index_checks.h"
#include "query/top_query.h"

namespace cxr::index::query_sql {

// Up to this many rows, the details are read bucket by bucket (or title by
// title) through an index; a longer table reads them for the whole
// selection at once.
inline constexpr std::size_t kRowsReadOneByOne = 200;

// A bucket's key: the first columns of each query that reads buckets,
// which name the columns they add after it.
inline constexpr const char *kKey = "f.session_type, f.major, f.minor, f.signature";
struct KeyCol {
    enum : int { session, major, minor, signature, end };
};

// The WHERE clause of a selection, its parameters numbered from $1; with
// oneBucket, four more select one bucket.
struct Where {
    std::string sql;
    int params = 0;

    Where(const TopSelection &sel, bool oneBucket) {
        auto add = [this](const char *column) {
            sql += sql.empty() ? " WHERE " : " AND ";
            sql += std::string(column) + " = $" + std::to_string(++params);
        };
        if (sel.source) add("f.source");
        if (sel.session) add("f.session_type");
        if (sel.version) {
            add("f.major");
            add("f.minor");
        }
        if (oneBucket) {
            add("f.session_type");
            add("f.major");
            add("f.minor");
            add("f.signature");
        }
    }
    std::string andAlso(const std::string &condition) const {
        return sql + (sql.empty() ? " WHERE " : " AND ") + condition;
    }
};

// Binds the selection's parameters of a Where; the number bound.
inline int bindSelection(db::Statement &st, const TopSelection &sel) {
    st.reset();
    int i = 0;
    if (sel.source) st.bind(++i, std::string_view(*sel.source));
    if (sel.session) st.bind(++i, int64_t{*sel.session});
    if (sel.version) {
        st.bind(++i, int64_t{sel.version->major});
        st.bind(++i, int64_t{sel.version->minor});
    }
    return i;
}

// Runs read, which reads sums the database adds up: a sum past 64 bits
// (SQLite's integer overflow; a number PostgreSQL gives that no 64-bit
// integer holds) is a damaged index.
template <typename Read>
void readingSums(const std::string &dbName, Read &&read) {
    try {
        read();
    } catch (const DamagedIndexError &) {
        throw;
    } catch (const db::DbError &e) {
        if (e.code() == db::DbErrorCode::OutOfRange) throwDamaged(dbName, kBadCount);
        throw;
    }
}

}  // namespace cxr::index::query_sql
