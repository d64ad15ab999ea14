// Which map catalog cxrtop --html symbolizes with, and that it only reads
// maps: the catalog given with --catalog; else the one the index names, for
// a local SQLite index only, and only as data (a device there neither hangs
// nor stops the run); never a cache file written or removed beside the maps.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/open_database.h"
#include "support/index_tree.h"
#include "support/pg_server.h"
#include "tree/crash_tree.h"

namespace fs = std::filesystem;
using namespace cxr::test;
using namespace std::chrono_literals;

namespace {

// The files of a folder with their contents.
std::map<std::string, std::string> folder(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const auto &e : fs::directory_iterator(dir)) files[e.path().filename().string()] = slurp(e.path().string());
    return files;
}

class CxrtopCatalog : public ::testing::Test {
protected:
    TempDir dir;
    const fs::path examples = fs::path(CXR_SOURCE_DIR) / "examples";
    std::string crash = dir.file("crash");
    std::string site = dir.file("site");

    void SetUp() override {
        fs::copy(examples / "maps", dir.file("indexed"), fs::copy_options::recursive);
        const Outcome split = runProgram({CXRSPLIT_BIN, "-c", crash, (examples / "crash.log").string()});
        ASSERT_EQ(split.status, 0) << split.err;
        const Outcome index = cxrindex(crash, {"--quiet", "--catalog", dir.file("indexed/catalog.txt")});
        ASSERT_EQ(index.status, 0) << index.err;
    }

    // A fresh copy of the example maps (no cache file) in dir/name.
    std::string maps(const std::string &name) {
        fs::copy(examples / "maps", dir.file(name), fs::copy_options::recursive);
        return dir.file(name);
    }

    // Makes the index name catalog as the one its titles were made with.
    void storeCatalog(const std::string &catalog) {
        auto db = cxr::db::openDatabase(cxr::tree::defaultIndexPath(crash), cxr::db::OpenMode::Existing);
        db->prepare("UPDATE meta SET value = $1 WHERE name = 'title_catalog'")->with(catalog).run();
    }

    Outcome html(std::vector<std::string> more = {}) {
        std::vector<std::string> args{CXRTOP_BIN, "--html", site};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(crash);
        return runProgram(args, ProgramOptions().within(60s));
    }

    std::string pages() {
        std::string all;
        for (const auto &e : fs::directory_iterator(site)) all += slurp(e.path().string());
        return all;
    }
};

TEST_F(CxrtopCatalog, TheIndexsCatalogIsReadOnly) {
    const std::string other = maps("other");
    storeCatalog(other + "/catalog.txt");
    const auto before = folder(other);
    const Outcome o = html();
    ASSERT_FALSE(o.timedOut);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(pages().find("RenderFrame"), std::string::npos);  // symbolized through it
    EXPECT_EQ(folder(other), before);                           // no game.alg beside the map
}

TEST_F(CxrtopCatalog, TheGivenCatalogWinsAndIsReadOnly) {
    const std::string given = maps("given");
    // A damaged cache file stays as it is: the text map is read instead.
    std::ofstream(given + "/game.alg") << "not a cache file";
    storeCatalog("/dev/zero");
    const auto before = folder(given);
    const Outcome o = html({"--catalog", given + "/catalog.txt"});
    ASSERT_FALSE(o.timedOut);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");  // the index's catalog is not even looked at
    EXPECT_NE(pages().find("RenderFrame"), std::string::npos);
    EXPECT_EQ(folder(given), before);
}

TEST_F(CxrtopCatalog, ADeviceInTheIndexIsReportedAndSkipped) {
    storeCatalog("/dev/zero");
    const Outcome o = html();
    ASSERT_FALSE(o.timedOut);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("/dev/zero: not a regular file"), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_TRUE(fs::exists(site + "/index.html"));
}

// An index on a PostgreSQL server: the catalog path stored there is data any
// host may have written; cxrtop never opens it (no word about it at all).
TEST_F(CxrtopCatalog, APathInASharedIndexIsNeverOpened) {
    PgServer &server = PgServer::shared();
    const std::string db = server.createDatabase();
    const std::string uri = server.uri(db);
    const Outcome index = cxrindex(crash, {"--quiet", "--db", uri, "--catalog", dir.file("indexed/catalog.txt")});
    ASSERT_EQ(index.status, 0) << index.err;
    server.psql(db, "UPDATE meta SET value = '/dev/zero' WHERE name = 'title_catalog'");
    const Outcome o = html({"--db", uri});
    ASSERT_FALSE(o.timedOut);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(fs::exists(site + "/index.html"));
}

// --missing-symbols without --catalog weighs the stacks by what the indexer
// recorded of its catalog: on a server as on a local file, though no
// catalog is read from either.
TEST_F(CxrtopCatalog, MissingSymbolsOnAServerWithoutTheCatalogEqualALocalIndexs) {
    PgServer &server = PgServer::shared();
    const std::string db = server.createDatabase();
    const std::string uri = server.uri(db);
    const std::string catalog = dir.file("indexed/catalog.txt");
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--db", uri, "--catalog", catalog}).status, 0);
    for (const std::vector<std::string> &format :
         {std::vector<std::string>{}, std::vector<std::string>{"--json"}, std::vector<std::string>{"--csv"}}) {
        SCOPED_TRACE(::testing::PrintToString(format));
        std::vector<std::string> args{"--missing-symbols"};
        args.insert(args.end(), format.begin(), format.end());
        const Outcome local = cxrtop(crash, args);
        args.insert(args.end(), {"--db", uri});
        const Outcome shared = cxrtop(crash, args);
        EXPECT_EQ(local.status, 0) << local.err;
        EXPECT_EQ(shared.status, 0) << shared.err;
        EXPECT_EQ(shared.out, local.out);
        EXPECT_NE(local.out.find("0badf00d"), std::string::npos) << local.out;
        if (format.empty()) {
            EXPECT_NE(local.out.substr(0, local.out.find('\n')).find("the map catalog " + catalog), std::string::npos)
                << local.out;
        }
    }
}

}  // namespace
