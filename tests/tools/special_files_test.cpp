// Files the programs read (logs, catalogs, maps, cache files, rules files,
// sample logs) replaced by a fifo without a writer, a directory, a device or
// a symbolic link to a fifo: each program refuses the file with one line
// naming it, or goes on without it, and never blocks on it. Every run has a
// time limit, so a program that waits on a fifo fails the test instead of
// hanging it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/index_tree.h"

namespace fs = std::filesystem;
using namespace cxr::test;
using namespace std::chrono_literals;

namespace {

// The kinds of file put where a regular file is read.
enum class Kind { Fifo, Directory, Device, LinkToFifo };

struct KindCase {
    const char *what;
    Kind kind;
};

const KindCase kKinds[] = {
    {"fifo", Kind::Fifo},
    {"directory", Kind::Directory},
    {"dev_zero", Kind::Device},
    {"symlink_to_fifo", Kind::LinkToFifo},
};

// Makes a file of kind at path (which must not exist); a device is
// /dev/zero, reached through a link when the path is not /dev/zero.
void makeSpecial(const std::string &path, Kind kind) {
    switch (kind) {
        case Kind::Fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
            break;
        case Kind::Directory:
            ASSERT_TRUE(fs::create_directory(path)) << path;
            break;
        case Kind::Device:
            fs::create_symlink("/dev/zero", path);
            break;
        case Kind::LinkToFifo:
            ASSERT_EQ(mkfifo((path + ".fifo").c_str(), 0600), 0) << path;
            fs::create_symlink(fs::path(path + ".fifo").filename(), path);
            break;
    }
}

const auto kLimit = 30s;

Outcome run(std::vector<std::string> args) { return runProgram(args, ProgramOptions().within(kLimit)); }

class SpecialFiles : public ::testing::TestWithParam<KindCase> {
protected:
    TempDir dir;
    const fs::path examples = fs::path(CXR_SOURCE_DIR) / "examples";
    std::string log = (examples / "crash.log").string();
    std::string maps = dir.file("maps");
    std::string catalog = dir.file("maps/catalog.txt");
    std::string crash = dir.file("crash");

    void SetUp() override { fs::copy(examples / "maps", maps, fs::copy_options::recursive); }

    // A special file of this case's kind at dir/name.
    std::string special(const std::string &name) {
        const std::string path = dir.file(name);
        makeSpecial(path, GetParam().kind);
        return path;
    }

    void indexExample() {
        const Outcome split = run({CXRSPLIT_BIN, "-c", crash, log});
        ASSERT_EQ(split.status, 0) << split.err;
        const Outcome index = run({CXRINDEX_BIN, "--quiet", "--catalog", catalog, crash});
        ASSERT_EQ(index.status, 0) << index.err;
    }
};

// Files named on the command line: one line on standard error names the
// file, and the run ends with status 1.
TEST_P(SpecialFiles, GivenFilesAreRefusedByName) {
    indexExample();
    const std::string file = special("given");
    const std::string site = dir.file("site");
    struct Role {
        const char *what;
        std::vector<std::string> args;
    };
    const Role roles[] = {
        {"cxrdump log", {CXRDUMP_BIN, file}},
        {"cxrdump catalog", {CXRDUMP_BIN, "--catalog", file, log}},
        {"cxrdump rules", {CXRDUMP_BIN, "--title", "--rules", file, log}},
        {"cxrindex catalog", {CXRINDEX_BIN, "--quiet", "--catalog", file, crash}},
        {"cxrindex rules", {CXRINDEX_BIN, "--quiet", "--rules", file, crash}},
        {"cxrtop catalog", {CXRTOP_BIN, "--html", site, "--catalog", file, crash}},
    };
    for (const Role &r : roles) {
        SCOPED_TRACE(r.what);
        const Outcome o = run(r.args);
        ASSERT_FALSE(o.timedOut);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find(file + ": "), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    // The same through /dev/zero itself, not a link to it.
    if (GetParam().kind == Kind::Device) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{CXRDUMP_BIN, "/dev/zero"},
              std::vector<std::string>{CXRDUMP_BIN, "--catalog", "/dev/zero", log},
              std::vector<std::string>{CXRTOP_BIN, "--html", site, "--catalog", "/dev/zero", crash}}) {
            const Outcome o = run(args);
            ASSERT_FALSE(o.timedOut);
            EXPECT_EQ(o.status, 1) << o.err;
            EXPECT_NE(o.err.find("/dev/zero: "), std::string::npos) << o.err;
        }
    }
}

// A map or a map's cache file of another kind: the module goes without
// symbols (or with those of the text map), nothing is written in its place.
TEST_P(SpecialFiles, MapsAndCacheFilesAreSkipped) {
    fs::create_directory(dir.file("special"));
    special("special/game.map");
    const std::string specialCatalog = dir.file("special-catalog.txt");
    std::ofstream(specialCatalog) << "1a2b3c4d special/game.map\n";
    const Outcome unnamed = run({CXRDUMP_BIN, "--catalog", specialCatalog, log});
    ASSERT_FALSE(unnamed.timedOut);
    EXPECT_EQ(unnamed.status, 0) << unnamed.err;
    EXPECT_EQ(unnamed.out.find("RenderFrame"), std::string::npos);
    EXPECT_EQ(unnamed.err, "cxrdump: map " + dir.file("special/game.map") + ": " +
                               (GetParam().kind == Kind::Directory ? "is a directory" : "not a regular file") +
                               "; its module is not symbolized\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("special/game.alg"))));

    // A cache file that is not a regular file: the text map is read, and
    // what lies at the cache path stays.
    fs::remove(maps + "/game.alg");
    const std::string alg = special("maps/game.alg");
    const auto kind = fs::symlink_status(alg).type();
    const Outcome named = run({CXRDUMP_BIN, "--catalog", catalog, log});
    ASSERT_FALSE(named.timedOut);
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.out.find("RenderFrame"), std::string::npos);
    EXPECT_EQ(fs::symlink_status(alg).type(), kind);
}

// The sample logs cxrtop --html reads replaced after indexing: every page
// is written, saying that the sample's log cannot be read.
TEST_P(SpecialFiles, CxrtopSampleLogsAreSkipped) {
    indexExample();
    std::vector<std::string> logs;
    for (const auto &e : fs::recursive_directory_iterator(crash))
        if (e.path().extension() == ".bin") logs.push_back(e.path().string());
    ASSERT_FALSE(logs.empty());
    for (const std::string &l : logs) {
        fs::remove(l);
        makeSpecial(l, GetParam().kind);
    }
    const std::string site = dir.file("site");
    const Outcome o = run({CXRTOP_BIN, "--html", site, crash});
    ASSERT_FALSE(o.timedOut);
    EXPECT_EQ(o.status, 0) << o.err;
    std::string pages;
    for (const auto &e : fs::directory_iterator(site)) pages += slurp(e.path().string());
    EXPECT_NE(pages.find("log cannot be read"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFiles, ::testing::ValuesIn(kKinds),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
