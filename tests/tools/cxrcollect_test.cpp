// cxrcollect end to end: the installed programs run over every job of a
// configuration, as they would be run by hand; a job that fails or is
// locked leaves the others to run; a malformed configuration, one that
// names a place twice or a database with a password, runs nothing; a collector killed alone, again and
// again, files and indexes every frame once.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collect/filed_frames.h"
#include "collect/job_runner.h"
#include "cxr/cxrlog.h"
#include "split/crash_dir.h"
#include "support/index_tree.h"
#include "support/log_test_util.h"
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
    ScopedEnv path{"PATH",
                   folder(CXRSPLIT_BIN) + ":" + folder(CXRINDEX_BIN) + ":" + folder(CXRUSAGE_BIN) + ":/usr/bin:/bin"};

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

TEST_F(CxrCollect, ImportsUsageBeforeIndexingAndAFailedImportStillIndexes) {
    const std::string usage = dir.file("usage.csv");
    std::ofstream(usage) << "date,session_type,version,sessions\n2026-12-01,3,2.4,5\n";
    // game imports a file; editor the output of a command, its words as
    // they are written (printf's format is one word, with \n in it).
    configure("[" + game + "]\nlog = " + kSampleLog + "\nusage = " + usage + "\n\n[" + editor +
              "]\nlog = " + editorLog +
              "\nusage-command = /usr/bin/printf \"%s\\n\" 'date,session_type,version,sessions' 2026-12-02,1,1.0,7\n");
    const Outcome o = collect();
    ASSERT_EQ(o.status, 0) << o.err;
    auto said = lines(o.err);
    ASSERT_EQ(said.size(), 2u) << o.err;
    EXPECT_EQ(said[0].rfind("cxrcollect: " + game + ": filed 12 frames; usage: imported 1 row on 1 day from " + usage +
                                " (0 replaced); indexed 12 frames",
                            0),
              0u)
        << said[0];
    const std::string output = editor + "/" + cxr::collect::kUsageOutputName;
    EXPECT_EQ(said[1].rfind("cxrcollect: " + editor + ": filed 36 frames; usage: imported 1 row on 1 day from " +
                                output + " (0 replaced); indexed 36 frames",
                            0),
              0u)
        << said[1];
    const Outcome list = runProgram({CXRUSAGE_BIN, "list", "--json", editor});
    ASSERT_EQ(jsonLines(list.out).size(), 1u) << list.err;
    EXPECT_EQ(jsonLines(list.out)[0]["sessions"], 7);

    // A bad usage file and a command whose words reach it unexpanded (no
    // shell: $HOME is the text itself, which cxrusage refuses as a column):
    // both jobs fail with cxrusage's line, and their crashes are indexed.
    std::ofstream(usage) << "date,session_type,version,sessions\n2026-12-01,3,2.4,-5\n";
    configure("[" + game + "]\nlog = " + kSampleLog + "\nusage = " + usage + "\n\n[" + editor +
              "]\nlog = " + editorLog + "\nusage-command = /usr/bin/printf %s $HOME\n");
    const Outcome bad = collect();
    EXPECT_EQ(bad.status, 1);
    said = lines(bad.err);
    ASSERT_EQ(said.size(), 2u) << bad.err;
    EXPECT_EQ(said[0].rfind("cxrcollect: " + game + ": filed 0 frames; usage not imported: cxrusage: " + usage +
                                ":2: sessions: expected a whole number from 0 to 1000000000000; nothing imported; "
                                "indexed 0 frames",
                            0),
              0u)
        << said[0];
    EXPECT_EQ(said[1].rfind("cxrcollect: " + editor + ": filed 0 frames; usage not imported: cxrusage: " + output +
                                ":1: unknown column (a name of other characters)",
                            0),
              0u)
        << said[1];
    EXPECT_EQ(slurp(output), "$HOME");
    EXPECT_EQ(jsonLines(runProgram({CXRUSAGE_BIN, "list", "--json", game}).out).at(0)["sessions"], 5);

    configure("[" + game + "]\nlog = " + kSampleLog + "\nusage-command = /bin/false\n");
    const Outcome failed = collect();
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(
        failed.err.find(game + ": filed 0 frames; usage not imported: usage-command failed: exit status 1; indexed 0"),
        std::string::npos)
        << failed.err;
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
    EXPECT_EQ(o.err, "cxrcollect: " + config +
                         ":5: unknown key \"wait\" (known: log, db, source, catalog, rules, usage, usage-command)\n");
    EXPECT_FALSE(std::filesystem::exists(game));
    EXPECT_FALSE(std::filesystem::exists(editor));

    const Outcome missing = runProgram({CXRCOLLECT_BIN, "--config", dir.file("none.conf")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "cxrcollect: " + dir.file("none.conf") + ": No such file or directory\n");
}

TEST_F(CxrCollect, APasswordInTheDatabaseOfAnyJobRunsNothing) {
    // The first job is good: it must not run either, nor anything reach
    // cxrindex's argument vector.
    configure("[" + game + "]\nlog = " + kSampleLog + "\n[" + editor + "]\nlog = " + editorLog +
              "\ndb = postgresql://cxr:secret@db.invalid/crashes\n");
    const Outcome o = collect();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("cxrcollect: " + config + ":5: db postgresql://cxr:***@db.invalid/crashes: a password", 0),
              0u)
        << o.err;
    EXPECT_EQ(o.err.find("secret"), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(game));
    EXPECT_FALSE(std::filesystem::exists(editor));
}

TEST_F(CxrCollect, AConfigurationNamingAPlaceTwiceRunsNothingAndFilesNothingTwice) {
    configure("[" + game + "]\nlog = " + kSampleLog + "\n");
    const Outcome first = collect();
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find(game + ": filed 12 frames"), std::string::npos) << first.err;
    const auto rows = ranked(game);
    std::string perSignatureLog;
    for (const auto &e : std::filesystem::recursive_directory_iterator(game))
        if (e.path().extension() == ".bin") perSignatureLog = e.path().string();
    ASSERT_FALSE(perSignatureLog.empty());
    ASSERT_EQ(symlink(game.c_str(), dir.file("game-link").c_str()), 0);

    struct Case {
        std::string second;  // the section after the first job's
        std::string message;
    };
    const std::vector<Case> cases = {
        {"[" + game + "/]\nlog = " + editorLog,
         ":4: crash directory " + game + "/ is " + game + " of line 2 under another name"},
        {"[" + dir.file("game-link") + "]\nlog = " + editorLog,
         ":4: crash directory " + dir.file("game-link") + " is " + game + " of line 2 under another name"},
        {"[" + editor + "]\nlog = " + folder(kSampleLog) + "/../examples/crash.log",
         ":5: log " + folder(kSampleLog) + "/../examples/crash.log is " + kSampleLog + " of line 3 under another name"},
        {"[" + editor + "]\nlog = " + perSignatureLog,
         ":5: log " + perSignatureLog + " lies inside crash directory " + game + " of line 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.second);
        configure("# the first job\n[" + game + "]\nlog = " + kSampleLog + "\n" + c.second + "\n");
        const Outcome o = collect();
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "cxrcollect: " + config + c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(editor));
    }
    // The first job's directory holds its frames once, as after its run.
    EXPECT_EQ(ranked(game), rows);
    configure("[" + game + "]\nlog = " + kSampleLog + "\n");
    const Outcome again = collect();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find(game + ": filed 0 frames; indexed 0 frames"), std::string::npos) << again.err;
    EXPECT_EQ(ranked(game), rows);
}

// ---- kills of the collector alone ------------------------------------------------

// The crash log of the kill test, written in chunks that come round again:
// the sample crashes of a few builds (a bucket of their own each) in a few
// variants, and where each frame goes.
class ChunkedLog {
public:
    static constexpr uint32_t kBuilds = 6, kVariants = 4;

    ChunkedLog() {
        for (uint32_t v = 0; v < kVariants; ++v) {
            for (uint32_t b = 1; b <= kBuilds; ++b) {
                Chunk chunk;
                for (const SampleFrame &f : cxr::examples::buildFrames(b, static_cast<uint16_t>(3 + b % 2), 1,
                                                                       static_cast<uint16_t>(b % 3), v)) {
                    char buf[CXRLOG_HEADER_SIZE + CXR_BUF_MAX];
                    const int n = cxrlog_writetobuf(&f.buf, f.ninst, buf, sizeof buf);
                    EXPECT_GT(n, 0);
                    chunk.bytes.append(buf, static_cast<std::size_t>(n));
                    chunk.frames.push_back(
                        {cxr::examples::treePath(f.buf), {f.ninst, Bytes(f.buf.buf, f.buf.buf + f.buf.buflen)}});
                }
                chunks_.push_back(std::move(chunk));
            }
        }
    }

    // Appends the next n chunks to the log at path.
    void append(const std::string &path, int n) {
        std::string bytes;
        for (int i = 0; i < n; ++i) bytes += chunks_[written_++ % chunks_.size()].bytes;
        std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
        bytes_ += static_cast<int64_t>(bytes.size());
    }
    int64_t bytes() const { return bytes_; }

    // Every frame written, in order, by its per-signature log.
    std::map<std::string, std::vector<cxr::test::Frame>> byLog() const {
        std::map<std::string, std::vector<cxr::test::Frame>> out;
        for (std::size_t c = 0; c < written_; ++c)
            for (const auto &[file, frame] : chunks_[c % chunks_.size()].frames) out[file].push_back(frame);
        return out;
    }
    // The counts an index of those logs must show.
    Buckets buckets() const {
        Buckets out;
        for (const auto &[file, frames] : byLog())
            for (const auto &f : frames) out[file].count += f.ninst, ++out[file].frames;
        return out;
    }

private:
    struct Chunk {
        std::string bytes;
        std::vector<std::pair<std::string, cxr::test::Frame>> frames;
    };
    std::vector<Chunk> chunks_;
    std::size_t written_ = 0;
    int64_t bytes_ = 0;
};

int64_t treeBytes(const std::string &crashDir) {
    int64_t sum = 0;
    for (const auto &[file, length] : cxr::collect::logLengths(crashDir)) sum += length;
    return sum;
}

// The length and time of the last change of a file; zeros when it is not there.
std::pair<int64_t, int64_t> stamp(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return {0, 0};
    return {st.st_size, st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec};
}

// How a run ended, without taking its end from the test's Program: 0 while
// it runs, else the siginfo code (CLD_EXITED, CLD_KILLED).
int endedHow(pid_t pid, bool wait) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (wait ? 0 : WNOHANG)) != 0) return -1;
    return info.si_pid == pid ? info.si_code : 0;
}

TEST_F(CxrCollect, KillsOfTheCollectorAloneFileAndIndexEveryFrameOnce) {
    // 24,000 frames to start with, 3,600 more before each next run.
    const std::string log = dir.file("game.log"), crash = game;
    ChunkedLog chunks;
    chunks.append(log, 2000);
    configure("[" + crash + "]\nlog = " + log + "\n");

    // The moment of each kill, as the run gets there: once the tree has
    // grown by a share of what is left to file (none: at once), or once
    // the split has filed it all and the index has changed.
    const unsigned seed = 20270103u;
    std::mt19937 rng(seed);
    std::cout << "kill test: seed " << seed << std::endl;
    std::vector<Program> killed;  // finished only at the end, see below
    int runs = 0, landed = 0, duringIndex = 0, journals = 0;
    for (; landed < 50 && runs < 200; ++runs) {
        const int64_t before = treeBytes(crash);
        const auto indexBefore = stamp(crash + "/cxrindex.db");
        const int64_t left = chunks.bytes() - before;
        // 0: at once; 1 to 4: a share; 5: all of it; 6, 7: all of it, and
        // the index changed since.
        const int kind = std::uniform_int_distribution<int>(0, 7)(rng);
        const int64_t grown = kind == 0   ? 0
                              : kind >= 5 ? left
                                          : std::uniform_int_distribution<int64_t>(1, std::max<int64_t>(left, 1))(rng);
        const bool toIndex = kind >= 6;

        Program run({CXRCOLLECT_BIN, "--config", config});
        ASSERT_TRUE(run.started());
        int how = 0;
        while ((how = endedHow(run.pid(), false)) == 0) {
            if (treeBytes(crash) >= before + grown && (!toIndex || stamp(crash + "/cxrindex.db") != indexBefore)) {
                // kill PID: the collector alone, as an operator would.
                ASSERT_EQ(kill(run.pid(), SIGKILL), 0);
                how = endedHow(run.pid(), true);
                break;
            }
            std::this_thread::yield();
        }
        if (how == CLD_KILLED) {
            ++landed;
            duringIndex += toIndex;
            journals += std::filesystem::exists(crash + "/cxrsplit.jnl");
            // Whatever the collector left running goes on beside the next
            // runs, as it would after kill PID; the test's Program would
            // kill the collector's process group once it has its end.
            killed.push_back(std::move(run));
        } else {
            const Outcome o = run.finish();
            EXPECT_EQ(o.status, 0) << "run " << runs << ": " << o.err;
        }
        // The next run starts at once, over a log that has grown.
        chunks.append(log, 300);
    }
    std::cout << "kill test: " << landed << " of " << runs << " runs killed, " << journals
              << " of them leaving a journal of the split, " << duringIndex << " once the index had changed; "
              << chunks.bytes() << " bytes of log" << std::endl;
    EXPECT_EQ(landed, 50);
    // Reaped now, with whatever of their groups still runs.
    for (Program &p : killed) p.finish();

    // One run let finish files the rest.
    const Outcome last = collect();
    EXPECT_EQ(last.status, 0) << last.err;
    const auto expected = chunks.byLog();
    std::size_t logs = 0;
    for (const auto &[file, length] : cxr::collect::logLengths(crash)) {
        SCOPED_TRACE(file);
        ++logs;
        const cxr::test::LogContent content = cxr::test::readLog(crash + "/" + file);
        int64_t bytes = 0;
        for (const cxr::test::Frame &f : content.frames)
            bytes += CXRLOG_HEADER_SIZE + static_cast<int64_t>(f.payload.size());
        EXPECT_EQ(content.end, RESULT_NOT_AVAILABLE) << "does not read to its end";
        EXPECT_EQ(bytes, length) << "does not read to its end";
        const auto wanted = expected.find(file);
        ASSERT_NE(wanted, expected.end()) << "a log no frame belongs to";
        EXPECT_EQ(content.frames.size(), wanted->second.size());
        EXPECT_TRUE(content.frames == wanted->second) << "frames lost, doubled or out of order";
    }
    EXPECT_EQ(logs, expected.size());
    EXPECT_EQ(shown(crash), chunks.buckets());
}

}  // namespace
