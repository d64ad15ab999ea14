// The crash index on a server that Unix users share: a collector writes the
// crash tree and the index, another user reads the index (cxrtop, cxrindex
// --sources). The reader opens it read-only and makes no file, whether it
// may write the folder or not, so the collector's next run goes on. Both run
// as made-up users through setpriv(1), so the test needs root; it is
// skipped otherwise.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/index_tree.h"

namespace fs = std::filesystem;
using namespace cxr::test;

namespace {

constexpr uid_t kCollector = 64001;  // writes the tree and the index
constexpr uid_t kReader = 64002;     // may read them

const char *const kSetpriv = "/usr/bin/setpriv";

Outcome runAs(uid_t uid, std::vector<std::string> argv) {
    const std::string id = std::to_string(uid);
    argv.insert(argv.begin(), {kSetpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups"});
    return runProgram(argv);
}

// Every file under root (itself included) with its owner.
std::map<std::string, uid_t> owners(const std::string &root) {
    std::map<std::string, uid_t> out;
    struct stat st;
    if (lstat(root.c_str(), &st) == 0) out[root] = st.st_uid;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        if (lstat(e.path().c_str(), &st) == 0) out[e.path().string()] = st.st_uid;
    }
    return out;
}

void chownTree(const std::string &root, uid_t uid) {
    ASSERT_EQ(lchown(root.c_str(), uid, uid), 0);
    for (const auto &e : fs::recursive_directory_iterator(root)) ASSERT_EQ(lchown(e.path().c_str(), uid, uid), 0);
}

class SharedServer : public ::testing::Test {
protected:
    cxr::test::TempDir dir;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "runs the programs as other Unix users: needs root";
        if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " is missing (util-linux)";
        // Others may pass through the test's folder.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }

    // A crash tree of the collector's, indexed by it, in a folder of the
    // given mode.
    std::string collectorTree(const std::string &name, fs::perms mode) {
        const std::string crash = dir.file(name);
        EXPECT_TRUE(cxr::examples::appendToTree(crash, manyBuilds(3)));
        chownTree(crash, kCollector);
        fs::permissions(crash, mode);
        const Outcome o = runAs(kCollector, {CXRINDEX_BIN, crash});
        EXPECT_EQ(o.status, 0) << o.err;
        return crash;
    }

    // What a reader sees: cxrtop's rows and the sources, as the collector
    // would see them, with no file made or taken over in the tree.
    void readerSeesWhatTheCollectorSees(const std::string &crash, const std::string &what) {
        const auto before = owners(crash);
        for (const std::vector<std::string> &args : {std::vector<std::string>{CXRTOP_BIN, "--json", crash},
                                                     {CXRTOP_BIN, "--group", "signature", crash},
                                                     {CXRINDEX_BIN, "--sources", "--json", crash}}) {
            const Outcome mine = runAs(kCollector, args);
            const Outcome theirs = runAs(kReader, args);
            EXPECT_EQ(mine.status, 0) << what << ": " << mine.err;
            EXPECT_EQ(theirs.status, 0) << what << ": " << theirs.err;
            EXPECT_EQ(theirs.out, mine.out) << what;
            EXPECT_NE(theirs.out, "") << what;
        }
        EXPECT_EQ(owners(crash), before) << what;
    }
};

TEST_F(SharedServer, AReaderMakesNoFileAndTheCollectorGoesOn) {
    const fs::perms open = fs::perms::all;
    const fs::perms closed = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
    for (const auto &[name, mode] : {std::pair{"closed", closed}, std::pair{"open", open}}) {
        const std::string what = std::string("a folder the reader ") + (mode == open ? "may" : "may not") + " write";
        const std::string crash = collectorTree(name, mode);
        readerSeesWhatTheCollectorSees(crash, what);

        // The collector's next run writes, and the reader sees it.
        ASSERT_TRUE(cxr::examples::appendToTree(crash, manyBuilds(2, 10)));
        chownTree(crash, kCollector);
        fs::permissions(crash, mode);
        const Outcome o = runAs(kCollector, {CXRINDEX_BIN, crash});
        EXPECT_EQ(o.status, 0) << what << ": " << o.err;
        readerSeesWhatTheCollectorSees(crash, what + ", after another run");

        // An index left without its WAL files (as earlier versions left
        // them) is read all the same, and still nothing is made.
        for (const char *suffix : {"-wal", "-shm"}) fs::remove(crash + "/cxrindex.db" + suffix);
        readerSeesWhatTheCollectorSees(crash, what + ", without WAL files");
        const Outcome again = runAs(kCollector, {CXRINDEX_BIN, crash});
        EXPECT_EQ(again.status, 0) << what << ": " << again.err;
        readerSeesWhatTheCollectorSees(crash, what + ", WAL files made again");
    }
}

}  // namespace
