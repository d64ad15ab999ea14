// Crashes over time on a PostgreSQL server: the same tree indexed on the
// same days into SQLite and into the server gives the same windows,
// comparisons and spikes.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/index_tree.h"
#include "support/pg_server.h"

namespace fs = std::filesystem;
using namespace cxr::test;

namespace {

// Builds one crash tree in three steps on three set days and indexes it after each step, once into
// the default SQLite index and once into a new database on the shared server. Both indexes thus
// take in the same frames in the same order, the second time with a log that was replaced in
// between. Each view is then printed from both, and the two texts must match byte for byte.
TEST(PgWindow, WindowsAreTheSameAsSqlites) {
    TempDir dir;
    const std::string crash = dir.file("crash");
    PgServer &server = PgServer::shared();
    const std::string uri = server.uri(server.createDatabase());
    auto both = [&](const std::string &day) {
        for (const std::vector<std::string> &db : {std::vector<std::string>{}, {"--db", uri}}) {
            std::vector<std::string> args{"--quiet", "--seen-at", day};
            args.insert(args.end(), db.begin(), db.end());
            const Outcome o = cxrindex(crash, args);
            ASSERT_EQ(o.status, 0) << o.err;
        }
    };
    ASSERT_TRUE(cxr::examples::appendToTree(crash, manyBuilds(12, 1)));
    both("2026-12-08T10:00:00Z");
    ASSERT_TRUE(cxr::examples::appendToTree(crash, manyBuilds(6, 8)));
    both("2026-12-12T10:00:00Z");
    // A log replaced by a longer copy of itself: its old frames keep their days.
    std::string log;
    for (const auto &e : fs::recursive_directory_iterator(crash))
        if (e.path().extension() == ".bin") log = e.path().string();
    ASSERT_FALSE(log.empty());
    // The longer log is made beside the old one and renamed over it, so the path gets a new file
    // whose first half is the old content and whose second half repeats it.
    fs::copy_file(log, log + ".new");
    {
        const std::string bytes = slurp(log);
        std::FILE *fp = std::fopen((log + ".new").c_str(), "ab");
        ASSERT_NE(fp, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), fp);
        std::fclose(fp);
    }
    fs::rename(log + ".new", log);
    ASSERT_TRUE(cxr::examples::appendToTree(crash, manyBuilds(8, 3)));
    ASSERT_TRUE(cxr::examples::appendToTree(crash, manyBuilds(8, 3)));
    both("2026-12-15T10:00:00Z");

    // A fixed end for the relative windows, so that "7d" means the same days whenever the test
    // runs.
    const std::vector<std::string> now{"--now", "2026-12-15T18:00:00Z"};
    const std::vector<std::vector<std::string>> views = {
        {"--since", "7d", "--compare"},
        {"--since", "7d", "--compare", "--json", "--limit", "0"},
        {"--since", "4d", "--compare", "--csv", "--limit", "0"},
        {"--since", "2026-12-12", "--until", "2026-12-13", "--json", "--limit", "0"},
        {"--spiking", "--spike-min", "2", "--json"},
        {"--since", "30d", "--session", "3", "--json"},
    };
    for (std::vector<std::string> view : views) {
        SCOPED_TRACE(::testing::PrintToString(view));
        view.insert(view.end(), now.begin(), now.end());
        const Outcome lite = cxrtop(crash, view);
        view.insert(view.end(), {"--db", uri});
        const Outcome pg = cxrtop(crash, view);
        ASSERT_EQ(lite.status, 0) << lite.err;
        ASSERT_EQ(pg.status, 0) << pg.err;
        // The first and the last newline differ only if there are at least two lines, so two
        // equally empty reports can't pass as a match.
        EXPECT_NE(lite.out.find('\n'), lite.out.rfind('\n'));  // rows, not the totals alone
        EXPECT_EQ(lite.out, pg.out);
    }
}

}  // namespace
