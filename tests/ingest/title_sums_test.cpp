// The sums by title of an SQLite index stay exactly what the rows they sum
// give through every kind of write (support/title_sums_scenarios.h).
#include <gtest/gtest.h>

#include "support/title_sums_scenarios.h"

namespace {

TEST(TitleSums, StayExactThroughEveryWriteSqlite) {
    cxr::test::TempDir dir;
    cxr::test::SumsScenarios(dir.file("index.db"), dir).run();
}

}  // namespace
