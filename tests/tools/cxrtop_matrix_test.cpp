// Every question cxrtop takes, on SQLite: each grouping, selection (with and
// without a window, a session type, a version), figure and output checked
// against a direct count of the crashes written (support/query_matrix.h).
#include <gtest/gtest.h>

#include "support/query_matrix.h"

namespace {

using namespace cxr::test::matrix;

TEST(CxrTopMatrix, EveryQuestionOnEveryViewMatchesADirectCount) {
    cxr::test::TempDir dir;
    const std::string crash = dir.file("crash");
    std::vector<Written> written = crashes();
    writeAndIndex(crash, written, {{}});
    Matrix m(crash, {}, written);
    runAll(m);
}

}  // namespace
