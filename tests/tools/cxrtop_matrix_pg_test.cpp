// Every question cxrtop takes, on a PostgreSQL server: the grouping x
// selection x figure x output matrix of support/query_matrix.h against the
// same direct count as on SQLite.
#include <gtest/gtest.h>

#include "support/pg_server.h"
#include "support/query_matrix.h"

namespace {

using namespace cxr::test::matrix;

TEST(PgMatrix, EveryQuestionOnEveryViewMatchesADirectCount) {
    cxr::test::TempDir dir;
    const std::string crash = dir.file("crash");
    cxr::test::PgServer &server = cxr::test::PgServer::shared();
    const std::string uri = server.uri(server.createDatabase());
    std::vector<Written> written = crashes();
    writeAndIndex(crash, written, {{"--db", uri}});
    Matrix m(crash, {"--db", uri}, written);
    runAll(m);
}

}  // namespace
