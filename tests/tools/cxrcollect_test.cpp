// cxrcollect end to end: the installed programs run over every job of a
// configuration, as they would be run by hand; a job that fails or is
// locked leaves the others to run; a malformed configuration runs nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collect/job_runner.h"
#include "cxr/cxrlog.h"
#include "split/crash_dir.h"
#include "support/index_tree.h"
#include "support/scoped_env.h"

using namespace cxr::test;

namespace {

const std::string kSampleLog = std::string(CXR_SOURCE_DIR) + "/examples/crash.log";

std::string folder(const std::string &path) { return std::filesystem::path(path).parent_path().string(); }

// The frames written back to back into a new crash log.
void writeLog(const std::string &path, const std::vector<SampleFrame> &frames) {
    std::ofstream out(path, std::ios::binary);
    for (const auto &f : frames) {
        char buf[CXRLOG_HEADER_SIZE + CXR_BUF_MAX];
        const int n = cxrlog_writetobuf(&f.buf, f.ninst, buf, sizeof buf);
        ASSERT_GT(n, 0);
        out.write(buf, n);
    }
}

// The rows of cxrtop --json without the times of the runs, which differ.
std::vector<nlohmann::json> ranked(const std::string &crashDir) {
    const Outcome o = cxrtop(crashDir, {"--group", "signature", "--json", "--limit", "0"});
    EXPECT_EQ(o.status, 0) << o.err;
    auto rows = jsonLines(o.out);
    // The times of the runs differ, and the sample's argument names the
    // crash directory.
    for (auto &row : rows) {
        row.erase("first_seen");
        row.erase("last_seen");
        if (row["sample"].is_object()) row["sample"].erase("argument");
    }
    return rows;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl - start));
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

class CxrCollect : public ::testing::Test {
protected:
    TempDir dir;
    std::string config = dir.file("collect.conf");
    std::string game = dir.file("game");
    std::string editor = dir.file("editor");
    std::string editorLog = dir.file("editor.log");
    // cxrcollect finds cxrsplit and cxrindex on PATH in the build tree.
    ScopedEnv path{"PATH", folder(CXRSPLIT_BIN) + ":" + folder(CXRINDEX_BIN) + ":/usr/bin:/bin"};

    void SetUp() override { writeLog(editorLog, manyBuilds(3)); }

    void configure(const std::string &text) { std::ofstream(config) << text; }
    // Two jobs: the sample log into game, a log of three builds into
    // editor with an index of its own elsewhere and a source name.
    void twoJobs(const std::string &gameLog = kSampleLog) {
        configure("# two jobs\n[" + game + "]\nlog = " + gameLog + "\n\n[" + editor + "]\nlog = " + editorLog +
                  "\ndb = " + dir.file("editor.db") + "\nsource = editor\n");
    }
    Outcome collect(std::vector<std::string> more = {}) {
        std::vector<std::string> args{CXRCOLLECT_BIN, "--config", config};
        args.insert(args.end(), more.begin(), more.end());
        return runProgram(args);
    }
};

TEST_F(CxrCollect, GivesTheIndexOfTheProgramsRunByHand) {
    twoJobs();
    const Outcome o = collect();
    ASSERT_EQ(o.status, 0) << o.err;
    const auto said = lines(o.err);
    ASSERT_EQ(said.size(), 2u) << o.err;
    EXPECT_EQ(said[0].rfind("cxrcollect: " + game + ": filed 12 frames; indexed 12 frames from 10 files in ", 0), 0u)
        << said[0];
    EXPECT_EQ(said[1].rfind("cxrcollect: " + editor + ": filed 36 frames; indexed 36 frames from ", 0), 0u) << said[1];

    const std::string byHand = dir.file("by-hand");
    ASSERT_EQ(runProgram({CXRSPLIT_BIN, "-c", byHand, kSampleLog}).status, 0);
    ASSERT_EQ(cxrindex(byHand).status, 0);
    EXPECT_EQ(ranked(game), ranked(byHand));
    const std::string editorByHand = dir.file("editor-by-hand");
    ASSERT_EQ(runProgram({CXRSPLIT_BIN, "-c", editorByHand, editorLog}).status, 0);
    ASSERT_EQ(cxrindex(editorByHand, {"--source", "editor"}).status, 0);
    const Outcome top = cxrtop(editor, {"--db", dir.file("editor.db"), "--group", "signature", "--json"});
    const Outcome topByHand = cxrtop(editorByHand, {"--group", "signature", "--json"});
    ASSERT_EQ(top.status, 0) << top.err;
    auto strip = [](const std::string &text) {
        auto rows = jsonLines(text);
        for (auto &row : rows) {
            row.erase("first_seen"), row.erase("last_seen");
            if (row["sample"].is_object()) row["sample"].erase("argument");
        }
        return rows;
    };
    EXPECT_EQ(strip(top.out), strip(topByHand.out));
    EXPECT_FALSE(std::filesystem::exists(editor + "/cxrindex.db"));

    // A run over logs that did not grow files and indexes nothing more.
    const Outcome again = collect();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find(game + ": filed 0 frames; indexed 0 frames"), std::string::npos) << again.err;
    EXPECT_EQ(ranked(game), ranked(byHand));
}

TEST_F(CxrCollect, AJobWhoseLogIsMissingFailsAloneAndTheOthersRun) {
    twoJobs(dir.file("gone.log"));
    const Outcome o = collect();
    EXPECT_EQ(o.status, 1);
    const auto said = lines(o.err);
    ASSERT_EQ(said.size(), 2u) << o.err;
    EXPECT_EQ(said[0],
              "cxrcollect: " + game + ": not split: cxrsplit: " + dir.file("gone.log") + ": No such file or directory");
    EXPECT_EQ(said[1].rfind("cxrcollect: " + editor + ": filed 36 frames; indexed 36 frames", 0), 0u) << said[1];
    EXPECT_FALSE(std::filesystem::exists(game + "/cxrindex.db"));
}

TEST_F(CxrCollect, DamageInALogIsStatusTwoWithCxrsplitsLine) {
    // A log that ends in a frame header of nonsense behind its frames.
    std::string bytes = slurp(kSampleLog);
    const std::size_t whole = bytes.size();
    bytes += std::string(64, '\xff');
    const std::string damaged = dir.file("damaged.log");
    std::ofstream(damaged, std::ios::binary) << bytes;
    twoJobs(damaged);
    const Outcome o = collect();
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find(game + ": filed 12 frames (cxrsplit: stopped at the frame at offset " + std::to_string(whole) +
                         ": "),
              std::string::npos)
        << o.err;
    EXPECT_EQ(lines(o.err).size(), 2u) << o.err;
}

TEST_F(CxrCollect, ARunFindingACrashDirectoryLockedSkipsItAndDoesTheRest) {
    twoJobs();
    ASSERT_EQ(mkdir(game.c_str(), 0755), 0);
    const std::string lockFile = game + "/" + cxr::collect::kLockFileName;
    const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const Outcome locked = collect({"--wait", "0"});
    EXPECT_EQ(locked.status, 1);
    const auto said = lines(locked.err);
    ASSERT_EQ(said.size(), 2u) << locked.err;
    EXPECT_EQ(said[0], "cxrcollect: " + game + ": skipped: another cxrcollect is collecting it; gave up after 0 s");
    EXPECT_EQ(said[1].rfind("cxrcollect: " + editor + ": filed 36 frames", 0), 0u) << said[1];
    EXPECT_FALSE(std::filesystem::exists(game + "/cxrsplit.dat"));

    close(fd);
    const Outcome free = collect({"--wait", "0"});
    EXPECT_EQ(free.status, 0) << free.err;
    EXPECT_NE(free.err.find(game + ": filed 12 frames"), std::string::npos) << free.err;
}

TEST_F(CxrCollect, ASplitByHandInTheCrashDirectoryHoldsUpTheJobsSplitOnly) {
    twoJobs();
    ASSERT_EQ(mkdir(game.c_str(), 0755), 0);
    std::string why;
    {
        // As a cxrsplit run by hand into game holds it.
        const std::optional<cxr::tree::DirectoryLock> byHand =
            cxr::tree::DirectoryLock::acquire(game, cxr::split::kSplitLock, 0, why);
        ASSERT_TRUE(byHand) << why;
        const Outcome locked = collect({"--wait", "0"});
        EXPECT_EQ(locked.status, 1);
        const auto said = lines(locked.err);
        ASSERT_EQ(said.size(), 2u) << locked.err;
        EXPECT_EQ(said[0], "cxrcollect: " + game + ": not split: cxrsplit: " + game + ": another cxrsplit (pid " +
                               std::to_string(getpid()) + ") is splitting into it; gave up after 0 s");
        EXPECT_EQ(said[1].rfind("cxrcollect: " + editor + ": filed 36 frames", 0), 0u) << said[1];
        EXPECT_FALSE(std::filesystem::exists(game + "/cxrsplit.dat"));
    }
    const Outcome free = collect({"--wait", "0"});
    EXPECT_EQ(free.status, 0) << free.err;
    EXPECT_NE(free.err.find(game + ": filed 12 frames"), std::string::npos) << free.err;
}

TEST_F(CxrCollect, ASplitByHandBesideTheCollectorFilesEveryFrameOnce) {
    const std::string log = dir.file("big.log");
    const std::vector<SampleFrame> frames = manyBuilds(600);
    writeLog(log, frames);
    configure("[" + game + "]\nlog = " + log + "\n");
    // Started together: whichever split comes second waits for the first.
    Program collector({CXRCOLLECT_BIN, "--config", config, "--wait", "600"});
    Program byHand({CXRSPLIT_BIN, "--wait", "600", "-c", game, log});
    const Outcome c = collector.finish(), h = byHand.finish();
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(h.status, 0) << h.out << h.err;
    int64_t crashes = 0, filed = 0;
    for (const SampleFrame &f : frames) crashes += f.ninst;
    for (const auto &row : ranked(game)) {
        filed += row["frames"].get<int64_t>();
        crashes -= row["count"].get<int64_t>();
    }
    EXPECT_EQ(filed, static_cast<int64_t>(frames.size()));
    EXPECT_EQ(crashes, 0);
}

TEST_F(CxrCollect, NamesThatBeginWithADashAreNeverTakenForOptions) {
    // Relative to the run's folder: a crash directory and a log named
    // like options of cxrsplit and cxrindex.
    std::filesystem::copy_file(kSampleLog, dir.file("-c"));
    configure("[--version]\nlog = -c\n");
    const Outcome o = runProgram({CXRCOLLECT_BIN, "--config", config}, ProgramOptions().inDirectory(dir.path()));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.rfind("cxrcollect: --version: filed 12 frames; indexed 12 frames from 10 files in ", 0), 0u)
        << o.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("--version/cxrindex.db")));
}

TEST_F(CxrCollect, AMalformedConfigurationRunsNothing) {
    configure("[" + game + "]\nlog = " + kSampleLog + "\n[" + editor + "]\nlog = " + editorLog + "\nwait = 3\n");
    const Outcome o = collect();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "cxrcollect: " + config + ":5: unknown key \"wait\" (known: log, db, source, catalog, rules)\n");
    EXPECT_FALSE(std::filesystem::exists(game));
    EXPECT_FALSE(std::filesystem::exists(editor));

    const Outcome missing = runProgram({CXRCOLLECT_BIN, "--config", dir.file("none.conf")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "cxrcollect: " + dir.file("none.conf") + ": No such file or directory\n");
}

}  // namespace
