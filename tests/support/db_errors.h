// The failure a piece of code raises from the index's database, for the
// tests of the backends' error codes; DbErrorCode printed by name.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "db/database.h"

namespace cxr::db {

inline void PrintTo(DbErrorCode code, std::ostream *out) {
    switch (code) {
        case DbErrorCode::LostConnection:
            *out << "LostConnection";
            return;
        case DbErrorCode::OutOfRange:
            *out << "OutOfRange";
            return;
        case DbErrorCode::CannotOpen:
            *out << "CannotOpen";
            return;
        case DbErrorCode::Busy:
            *out << "Busy";
            return;
        case DbErrorCode::Other:
            *out << "Other";
            return;
    }
    *out << "DbErrorCode " << static_cast<int>(code);
}

}  // namespace cxr::db

namespace cxr::test {

struct RaisedDbError {
    cxr::db::DbErrorCode code;
    std::string message;
};

// The DbError run throws; none when it returns.
inline std::optional<RaisedDbError> dbErrorOf(const std::function<void()> &run) {
    try {
        run();
    } catch (const cxr::db::DbError &e) {
        return RaisedDbError{e.code(), e.what()};
    }
    return std::nullopt;
}

}  // namespace cxr::test
