// What the crash index's figures can be, and the error for an index whose
// figures cannot be what its writers wrote: a damaged index (changed by
// hand, or by a fault of the disk). The readers check every count and time
// they read before it is shown, and report a damaged index rather than
// print a count or a time that cannot be right.
#pragma once

#include <cstdint>
#include <string>

#include "db/database.h"

namespace cxr::index {

// A damaged index. The message is "<database>: damaged index: <what>" (or,
// thrown where the database is not known, "damaged index: <what>").
class DamagedIndexError : public db::DbError {
public:
    DamagedIndexError(const std::string &dbName, const std::string &damage)
        : db::DbError((dbName.empty() ? std::string() : dbName + ": ") + "damaged index: " + damage),
          namesDatabase_(!dbName.empty()),
          damage_(damage) {}
    // False when thrown where the database is not known: a caller that
    // knows it throws the damage again with its name (throwDamaged).
    bool namesDatabase() const { return namesDatabase_; }
    const std::string &damage() const { return damage_; }

private:
    bool namesDatabase_;
    std::string damage_;
};

// The times of the index (first_seen, last_seen, a source's last run) are
// seconds since the epoch from 1970-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
inline constexpr int64_t kFirstIndexTime = 0;
inline constexpr int64_t kLastIndexTime = 253402300799;

// What each check reports.
inline constexpr const char *kBadCount = "a crash count below 0, or counts whose sum is past 64 bits";
inline constexpr const char *kBadTime = "a time outside the years 1970 to 9999";

// Throws DamagedIndexError naming dbName (none when empty).
[[noreturn]] void throwDamaged(const std::string &dbName, const std::string &what);

// The count when it is one (0 or more); throws otherwise.
int64_t checkedCount(const std::string &dbName, int64_t count);
// a + b, both counts, when the sum fits in 64 bits; throws otherwise.
int64_t checkedSum(const std::string &dbName, int64_t a, int64_t b);
// The time when it lies within the index's years; throws otherwise.
int64_t checkedTime(const std::string &dbName, int64_t seconds);

// Adds a count to a sum, both checked.
inline void addCount(const std::string &dbName, int64_t &sum, int64_t count) {
    sum = checkedSum(dbName, sum, checkedCount(dbName, count));
}

}  // namespace cxr::index
