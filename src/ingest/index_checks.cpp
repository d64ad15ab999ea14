#include "ingest/index_checks.h"

namespace cxr::index {

void throwDamaged(const std::string &dbName, const std::string &what) { throw DamagedIndexError(dbName, what); }

int64_t checkedCount(const std::string &dbName, int64_t count) {
    if (count < 0) throwDamaged(dbName, kBadCount);
    return count;
}

int64_t checkedSum(const std::string &dbName, int64_t a, int64_t b) {
    int64_t sum = 0;
    if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &sum)) throwDamaged(dbName, kBadCount);
    return sum;
}

int64_t checkedTime(const std::string &dbName, int64_t seconds) {
    if (seconds < kFirstIndexTime || seconds > kLastIndexTime) throwDamaged(dbName, kBadTime);
    return seconds;
}

}  // namespace cxr::index
