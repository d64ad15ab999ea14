// The SQL of a selection of the crash index (top_query.h), shared by the
// readers of the index: its WHERE clause with the values it binds, and the
// columns of a bucket's key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// The WHERE clause of a selection with the values it binds, its
// parameters numbered from $1; with oneBucket, four more select one
// bucket, whose key bindBucket binds.
class Where {
public:
    Where(const TopSelection &sel, bool oneBucket = false) {
        if (sel.source) add("f.source", std::string(*sel.source));
        if (sel.session) add("f.session_type", int64_t{*sel.session});
        if (sel.version) {
            add("f.major", int64_t{sel.version->major});
            add("f.minor", int64_t{sel.version->minor});
        }
        if (oneBucket)
            for (const char *column : {"f.session_type", "f.major", "f.minor", "f.signature"})
                add(column, std::nullopt);
    }

    const std::string &sql() const { return sql_; }
    // The parameters of the clause: the next one a query adds is $params()+1.
    int params() const { return params_; }
    std::string andAlso(const std::string &condition) const {
        return sql_ + (sql_.empty() ? " WHERE " : " AND ") + condition;
    }

    // Resets st and binds the selection's values; the number of the last
    // parameter bound.
    int bind(db::Statement &st) const {
        st.reset();
        int i = 0;
        for (const auto &v : values_) {
            if (const auto *n = std::get_if<int64_t>(&v))
                st.bind(++i, *n);
            else
                st.bind(++i, std::string_view(std::get<std::string>(v)));
        }
        return i;
    }
    // bind, then one bucket's key (a Where made with oneBucket).
    int bindBucket(db::Statement &st, int64_t session, int64_t major, int64_t minor, int64_t signature) const {
        int i = bind(st);
        for (const int64_t v : {session, major, minor, signature}) st.bind(++i, v);
        return i;
    }

private:
    // A condition column = $n, with the value bound to it (none: the
    // bucket's key, bound by bindBucket).
    void add(const char *column, std::optional<std::variant<int64_t, std::string>> value) {
        sql_ += sql_.empty() ? " WHERE " : " AND ";
        sql_ += std::string(column) + " = $" + std::to_string(++params_);
        if (value) values_.push_back(std::move(*value));
    }

    std::string sql_;
    int params_ = 0;
    std::vector<std::variant<int64_t, std::string>> values_;
};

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
