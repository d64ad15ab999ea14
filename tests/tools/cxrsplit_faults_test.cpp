// cxrsplit under faults: killed at random moments, stopped by a full disk
// (a file-size limit), run while another process appends to its input,
// and run in a hostile crash directory (links and fifos where its files
// and folders should be, journals it did not write). After each fault the
// dat file must be valid and every per-signature log must read through to
// its end; once a run has finished, every input frame must be in its
// per-signature log, in input order, and none twice after a kill.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cxr/cxr.h"
#include "cxr/cxrlog.h"
#include "cxrsplit/cxrsplit_options.h"
#include "split/crash_dir.h"
#include "split/dat_file.h"
#include "split/journal.h"
#include "support/kill_loop.h"
#include "support/log_test_util.h"
#include "support/program_run.h"
#include "support/record_builder.h"

namespace fs = std::filesystem;
using cxr::test::Bytes;

namespace {

// ---- the input log ------------------------------------------------------------

struct InputFrame {
    Bytes bytes;         // the whole frame as it lies in the input log
    cxr::test::Frame f;  // count and payload
    std::string file;    // its per-signature log, relative to the crash directory
};

// n frames of distinct records (the fault address is the frame's number)
// spread over a few signatures (or offsets times as many as one offset
// gives) and two session types.
std::vector<InputFrame> makeFrames(unsigned n, unsigned offsets = 4) {
    const uint32_t modules[] = {0x1A2B3C4Du, 0x0BADF00Du, 0x12345678u};
    std::vector<InputFrame> out;
    for (unsigned i = 0; i < n; ++i) {
        cxr::test::RecordBuilder b;
        b.code(CXR_CODE_ACCESS_VIOLATION).flags(0, 0x400000 + i);
        b.module(modules[i % 3], "game.exe").module(modules[(i / 3) % 3], "engine.dll");
        b.stack(1, 0x1000 + 0x10 * (i % offsets)).stack(2, 0x2000).stack(0, 0x80001000u);
        b.app(static_cast<uint16_t>(3 + i % 2), 1, 0, 1, static_cast<uint16_t>(i % 2));
        if (i % 5 == 0) b.comment("a comment that makes this frame longer than its neighbours");
        cxr_buf_t buf{};
        EXPECT_EQ(cxr_writeOutputStream(b.get(), &buf), RESULT_OK);

        InputFrame in;
        in.f = {i % 7 + 1, Bytes(buf.buf, buf.buf + buf.buflen)};
        in.bytes = cxr::test::frame(in.f.ninst, in.f.payload);
        char sig[10];
        cxr_signature_toString(cxr_getSignature(b.get()), sig);
        const cxr_appParam_t &app = b.rec().app;
        in.file = std::to_string(app.sessionType) + "/" + std::to_string(app.major_version) + "." +
                  std::to_string(app.minor_version) + "/bin/" + sig + ".bin";
        out.push_back(std::move(in));
    }
    return out;
}

Bytes concat(const std::vector<InputFrame> &frames) {
    Bytes out;
    for (const InputFrame &in : frames) out.insert(out.end(), in.bytes.begin(), in.bytes.end());
    return out;
}

// ---- running the tool -----------------------------------------------------------

using Outcome = cxr::test::ProgramRun;
using cxr::test::Program;

// Starts cxrsplit on log into crash. limit, when given, is the largest
// file the process may write (RLIMIT_FSIZE, SIGXFSZ ignored so that the
// write comes back short); its output goes to pipes, which the limit does
// not cut.
Program start(const std::string &log, const std::string &crash, rlim_t limit = RLIM_INFINITY) {
    return Program({CXRSPLIT_BIN, "-c", crash, log}, cxr::test::ProgramOptions().writingAtMost(limit));
}

std::string text(const std::string &path) {
    const Bytes b = cxr::test::readFile(path);
    return std::string(b.begin(), b.end());
}

// ---- checks -------------------------------------------------------------------

// The dat file may be missing (no run got that far yet); when present it
// holds "l:<length> o:<offset>" with the offset at a frame boundary.
::testing::AssertionResult datValid(const std::string &crash, const std::vector<long> &boundaries,
                                    long *offset = nullptr) {
    const std::string path = crash + "/cxrsplit.dat";
    if (offset != nullptr) *offset = 0;
    if (!fs::exists(path)) return ::testing::AssertionSuccess();
    const std::string dat = text(path);
    long l = 0, o = 0;
    if (!cxr::split::parseDat(dat, l, o))
        return ::testing::AssertionFailure() << "dat file not valid: \"" << dat << "\"";
    if (!std::binary_search(boundaries.begin(), boundaries.end(), o) || o > l)
        return ::testing::AssertionFailure() << "dat offset not at a frame boundary: " << dat;
    if (offset != nullptr) *offset = o;
    return ::testing::AssertionSuccess();
}

std::vector<long> boundariesOf(const std::vector<InputFrame> &frames) {
    std::vector<long> b{0};
    for (const InputFrame &in : frames) b.push_back(b.back() + static_cast<long>(in.bytes.size()));
    return b;
}

// Every per-signature log under crash reads through to its end.
// With tornTails, a log may end in part of a frame, as a kill during an
// append leaves it (the next run cuts it off): its whole frames are read.
::testing::AssertionResult logsReadThrough(const std::string &crash, bool tornTails = false) {
    if (!fs::exists(crash)) return ::testing::AssertionSuccess();
    for (const auto &e : fs::recursive_directory_iterator(crash)) {
        if (!e.is_regular_file() || e.path().extension() != ".bin") continue;
        const cxr::test::LogContent c = cxr::test::readLog(e.path().string());
        std::size_t bytes = 0;
        for (const cxr::test::Frame &f : c.frames) bytes += CXRLOG_HEADER_SIZE + f.payload.size();
        const std::size_t size = fs::file_size(e.path());
        const bool whole = c.end == RESULT_NOT_AVAILABLE && bytes == size;
        const bool torn = tornTails && bytes < size && size - bytes < CXRLOG_HEADER_SIZE + CXR_BUF_MAX;
        if (!whole && !torn)
            return ::testing::AssertionFailure()
                   << e.path() << " does not read through: " << c.frames.size() << " frames, end " << c.end;
    }
    return ::testing::AssertionSuccess();
}

// Checks that every input frame was filed in its per-signature log, in
// input order, and that every repeat directly follows the frame it
// repeats (a frame filed again after a fault). Returns the number of
// repeats.
std::size_t expectAllFiled(const std::string &crash, const std::vector<InputFrame> &frames) {
    EXPECT_TRUE(logsReadThrough(crash));
    std::map<std::string, std::vector<std::size_t>> expected;  // file -> input indexes
    std::map<std::string, std::size_t> index;                  // payload bytes -> input index
    const auto key = [](const Bytes &payload) { return std::string(payload.begin(), payload.end()); };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        expected[frames[i].file].push_back(i);
        index[key(frames[i].f.payload)] = i;
    }
    std::size_t repeats = 0;
    for (const auto &[file, wanted] : expected) {
        SCOPED_TRACE(file);
        const cxr::test::LogContent c = cxr::test::readLog(crash + "/" + file);
        std::vector<std::size_t> got;
        for (const cxr::test::Frame &f : c.frames) {
            const auto it = index.find(key(f.payload));
            if (it == index.end() || frames[it->second].f != f || frames[it->second].file != file) {
                ADD_FAILURE() << "a frame that is not an input frame of this log";
                return repeats;
            }
            if (!got.empty() && got.back() == it->second)
                ++repeats;
            else
                got.push_back(it->second);
        }
        EXPECT_EQ(got, wanted);
    }
    std::size_t bins = 0;
    for (const auto &e : fs::recursive_directory_iterator(crash))
        if (e.is_regular_file() && e.path().extension() == ".bin") ++bins;
    EXPECT_EQ(bins, expected.size()) << "per-signature logs that no input frame belongs to";
    return repeats;
}

class CxrsplitFaults : public ::testing::Test {
protected:
    cxr::test::TempDir dir;
    std::string log = dir.file("in.log");
    std::string crash = dir.file("crash");
};

// ---- kills ----------------------------------------------------------------------

// Checks the state a kill at any moment may leave: the dat file valid, every
// per-signature log read through, holding the input frames that belong to
// it in input order and none twice, all of those in front of the dat file's
// offset among them; frames behind it only while a journal says how to
// take them back. Counts in *ahead the frames filed behind the dat file's
// offset.
::testing::AssertionResult filedAtMostOnce(const std::string &crash, const std::vector<InputFrame> &frames,
                                           std::size_t written, std::size_t *ahead) {
    const std::vector<long> boundaries = boundariesOf({frames.begin(), frames.begin() + written});
    long offset = 0;
    if (::testing::AssertionResult valid = datValid(crash, boundaries, &offset); !valid) return valid;
    // Frames are appended only while a journal says how to take them back.
    const bool journal = fs::exists(crash + "/cxrsplit.jnl");
    if (::testing::AssertionResult read = logsReadThrough(crash, journal); !read) return read;
    const std::size_t committed = std::lower_bound(boundaries.begin(), boundaries.end(), offset) - boundaries.begin();
    std::map<std::string, std::vector<std::size_t>> expected;  // file -> input indexes
    for (std::size_t i = 0; i < written; ++i) expected[frames[i].file].push_back(i);
    *ahead = 0;
    for (const auto &[file, wanted] : expected) {
        const std::string path = crash + "/" + file;
        if (!fs::exists(path)) {
            if (!wanted.empty() && wanted.front() < committed)
                return ::testing::AssertionFailure() << file << " missing, its first frame is in front of the dat file";
            continue;
        }
        const cxr::test::LogContent c = cxr::test::readLog(path);
        if (c.frames.size() > wanted.size())
            return ::testing::AssertionFailure()
                   << file << " holds " << c.frames.size() << " frames of " << wanted.size();
        std::size_t before = 0;
        for (std::size_t k = 0; k < c.frames.size(); ++k) {
            if (c.frames[k] != frames[wanted[k]].f)
                return ::testing::AssertionFailure()
                       << file << ": frame " << k << " is not input frame " << wanted[k] << " (twice, or out of order)";
            if (wanted[k] < committed) ++before;
        }
        const std::size_t owed = std::lower_bound(wanted.begin(), wanted.end(), committed) - wanted.begin();
        if (before != owed)
            return ::testing::AssertionFailure()
                   << file << ": " << before << " frames in front of the dat file, " << owed << " owed";
        *ahead += c.frames.size() - before;
    }
    if (*ahead > 0 && !journal)
        return ::testing::AssertionFailure() << *ahead << " frames behind the dat file and no journal";
    return ::testing::AssertionSuccess();
}

TEST_F(CxrsplitFaults, KillsAtAnyMomentFileEveryFrameExactlyOnce) {
    // 3,000 frames to start with, for 36 per-signature logs; each run that
    // finishes before its kill gets 400 more.
    const std::vector<InputFrame> frames = makeFrames(20000);
    std::size_t written = 3000;
    cxr::test::writeFile(log, concat({frames.begin(), frames.begin() + written}));

    // How long a whole run takes here, into a crash directory of its own.
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    ASSERT_EQ(start(log, dir.file("timing")).finish().status, 0);
    const long whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();

    int journals = 0, aheadRuns = 0;
    cxr::test::runKillLoop({
        .seed = 20261216u,
        .kills = 250,
        .wholeRunUs = whole,
        .start = [&] { return start(log, crash); },
        .grow =
            [&] {
                const std::size_t more = std::min<std::size_t>(400, frames.size() - written);
                const Bytes bytes = concat({frames.begin() + written, frames.begin() + written + more});
                std::FILE *fp = std::fopen(log.c_str(), "ab");
                ASSERT_NE(fp, nullptr);
                std::fwrite(bytes.data(), 1, bytes.size(), fp);
                std::fclose(fp);
                written += more;
            },
        .check =
            [&](int run) {
                std::size_t ahead = 0;
                ASSERT_TRUE(filedAtMostOnce(crash, frames, written, &ahead)) << "after run " << run;
                if (fs::exists(crash + "/cxrsplit.jnl")) ++journals;
                if (ahead > 0) ++aheadRuns;
            },
    });
    if (HasFatalFailure()) return;
    std::cout << "kill test: " << written << " frames; " << journals << " kills left a journal, " << aheadRuns
              << " of them frames behind the dat file\n";
    // The kills met batches between their journal and their dat file, the
    // moment that used to file frames twice.
    EXPECT_GT(aheadRuns, 0);

    // A run that is let finish files the rest, each frame once.
    const Outcome last = start(log, crash).finish();
    EXPECT_EQ(last.status, 0);
    EXPECT_EQ(last.out + last.err, "");
    const std::vector<InputFrame> all(frames.begin(), frames.begin() + written);
    long offset = 0;
    ASSERT_TRUE(datValid(crash, boundariesOf(all), &offset));
    EXPECT_EQ(offset, boundariesOf(all).back());
    EXPECT_EQ(expectAllFiled(crash, all), 0u);
    EXPECT_FALSE(fs::exists(crash + "/cxrsplit.jnl"));
    EXPECT_FALSE(fs::exists(crash + "/cxrsplit.tmp"));
    EXPECT_FALSE(fs::exists(crash + "/cxrsplit.jnt"));
}

TEST_F(CxrsplitFaults, KillsInBatchesOverManyLogsFileEveryFrameExactlyOnce) {
    // 6,000 frames over some 3,000 per-signature logs to start with: batches
    // of thousands of frames and logs, synced as one file system; each run
    // that finishes before its kill gets 1,500 more.
    const std::vector<InputFrame> frames = makeFrames(15000, 500);
    std::size_t written = 6000;
    cxr::test::writeFile(log, concat({frames.begin(), frames.begin() + written}));
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    ASSERT_EQ(start(log, dir.file("timing")).finish().status, 0);
    const long whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    std::set<std::string> logs;
    for (std::size_t i = 0; i < written; ++i) logs.insert(frames[i].file);
    ASSERT_GT(logs.size(), 2 * cxr::split::kSyncFileSystemFrom);

    int aheadRuns = 0;
    cxr::test::runKillLoop({
        .seed = 20270103u,
        .kills = 120,
        .wholeRunUs = whole,
        .start = [&] { return start(log, crash); },
        .grow =
            [&] {
                const std::size_t more = std::min<std::size_t>(1500, frames.size() - written);
                const Bytes bytes = concat({frames.begin() + written, frames.begin() + written + more});
                std::FILE *fp = std::fopen(log.c_str(), "ab");
                ASSERT_NE(fp, nullptr);
                std::fwrite(bytes.data(), 1, bytes.size(), fp);
                std::fclose(fp);
                written += more;
            },
        .check =
            [&](int run) {
                std::size_t ahead = 0;
                ASSERT_TRUE(filedAtMostOnce(crash, frames, written, &ahead)) << "after run " << run;
                if (ahead > 0) ++aheadRuns;
            },
    });
    if (HasFatalFailure()) return;
    EXPECT_GT(aheadRuns, 0) << "no kill met a batch between its journal and its dat file";

    const Outcome last = start(log, crash).finish();
    EXPECT_EQ(last.status, 0);
    EXPECT_EQ(last.out + last.err, "");
    const std::vector<InputFrame> all(frames.begin(), frames.begin() + written);
    long offset = 0;
    ASSERT_TRUE(datValid(crash, boundariesOf(all), &offset));
    EXPECT_EQ(offset, boundariesOf(all).back());
    EXPECT_EQ(expectAllFiled(crash, all), 0u);
    EXPECT_FALSE(fs::exists(crash + "/cxrsplit.jnl"));
}

// ---- a full disk ------------------------------------------------------------------

TEST_F(CxrsplitFaults, FullDiskStopsWithAMessageAndLosesNothing) {
    const std::vector<InputFrame> frames = makeFrames(400);
    const std::vector<long> boundaries = boundariesOf(frames);
    cxr::test::writeFile(log, concat(frames));

    // File-size limits in bytes, in the order the runs meet them: the dat
    // file cannot be written at start-up, then the per-signature logs
    // (about a kilobyte each at the end) fail to grow at various lengths.
    const rlim_t limits[] = {0, 10, 90, 200, 300, 450, 600, 750, 900, 1050, 1200};
    int stopped = 0;
    for (rlim_t limit : limits) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        long before = 0;
        ASSERT_TRUE(datValid(crash, boundaries, &before));
        const Outcome r = start(log, crash, limit).finish();
        const int status = r.status;
        const std::string &out = r.out, &err = r.err;
        long after = 0;
        ASSERT_TRUE(datValid(crash, boundaries, &after));
        EXPECT_TRUE(logsReadThrough(crash));
        if (status == 1) {
            // The dat file cannot be written at start-up: the usage text says so.
            EXPECT_NE(out.find("Can't write datfile " + crash + "/cxrsplit.dat\n"), std::string::npos) << out;
            EXPECT_EQ(after, before);
            ++stopped;
        } else {
            ASSERT_EQ(status, 0) << out << err;
            if (after != boundaries.back()) {
                // Stopped inside the log: one line on standard error says where.
                EXPECT_EQ(err.rfind("cxrsplit: stopped at the frame at offset " + std::to_string(after) + ": ", 0), 0u)
                    << err;
                EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
                ++stopped;
            }
        }
    }
    EXPECT_GE(stopped, 10) << "the limits no longer make the runs fail";
    std::cout << "full disk: " << stopped << " of " << std::size(limits) << " runs stopped by the file-size limit\n";

    EXPECT_EQ(start(log, crash).finish().status, 0);
    long offset = 0;
    ASSERT_TRUE(datValid(crash, boundaries, &offset));
    EXPECT_EQ(offset, boundaries.back());
    EXPECT_LE(expectAllFiled(crash, frames), static_cast<std::size_t>(stopped));
}

// ---- what the messages say under faults ------------------------------------------------

// A tmpfs of a few kilobytes mounted at path while it lives: a disk that
// fills up and says so (ENOSPC). Mounting needs the right to mount;
// mounted() tells.
class SmallDisk {
public:
    SmallDisk(std::string path, unsigned kib) : path_(std::move(path)) {
        fs::create_directories(path_);
        mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + std::to_string(kib) + "k").c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool mounted() const { return mounted_; }
    // Room for everything from now on.
    bool grow() { return mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, "size=64m") == 0; }

private:
    std::string path_;
    bool mounted_ = false;
};

// Whether the programs run under the sanitizers, whose runtime needs
// descriptors of its own: out of them, it reports faults that are not
// there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

TEST(CxrsplitFaultMessages, NameTheFileAndTheReasonAndWhatTheNextRunDoes) {
    const std::vector<InputFrame> frames = makeFrames(400);
    const std::vector<long> boundaries = boundariesOf(frames);
    // Each fault at a few sizes, so that it meets the appends, the
    // journal, the folders and the dat file in turn; the limits of open
    // files also meet a batch cut short whose journal can be neither
    // rewritten nor undone, and so is left for the next run.
    enum class Kind { SmallDisk, FileSize, OpenFiles };
    const struct Fault {
        const char *name;
        Kind kind;
        std::vector<rlim_t> sizes;  // KiB of disk, bytes of a file, open files
        std::string reason;
    } faults[] = {
        {"a full disk", Kind::SmallDisk, {8, 12, 16, 32}, "No space left on device"},
        {"a file-size limit", Kind::FileSize, {90, 300, 600, 900}, "File too large"},
        {"too many open files", Kind::OpenFiles, {8, 9, 11, 12, 13, 14, 16}, "Too many open files"},
    };
    cxr::test::TempDir dir;
    const std::string log = dir.file("in.log");
    cxr::test::writeFile(log, concat(frames));
    int journalsLeft = 0;
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.name);
        if (f.kind == Kind::OpenFiles && kSanitized) {
            std::cout << f.name << ": left out under the sanitizers\n";
            continue;
        }
        int named = 0;
        for (const rlim_t size : f.sizes) {
            SCOPED_TRACE(size);
            const std::string top = dir.file(std::to_string(static_cast<int>(f.kind)) + "-" + std::to_string(size));
            const std::string crash = top + "/crash";
            cxr::test::ProgramOptions options;
            std::optional<SmallDisk> disk;
            if (f.kind == Kind::SmallDisk) {
                disk.emplace(top, static_cast<unsigned>(size));
                if (!disk->mounted()) {
                    std::cout << "no tmpfs can be mounted here: the full disk is left out\n";
                    break;
                }
            }
            fs::create_directories(top);
            if (f.kind == Kind::FileSize) options.writingAtMost(size);
            if (f.kind == Kind::OpenFiles) options.openingAtMost(size);

            const Outcome r = Program({CXRSPLIT_BIN, "-c", crash, log}, options).finish();
            const std::vector<std::string> said = linesOf(r.err);
            std::size_t ahead = 0;
            ASSERT_TRUE(filedAtMostOnce(crash, frames, frames.size(), &ahead)) << r.err;
            long offset = 0;
            ASSERT_TRUE(datValid(crash, boundaries, &offset));
            ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << r.out << r.err;
            if (r.status == 1) {
                // A start-up failure: the dat file's own usage text, or one
                // line with the file and the reason; nothing filed.
                if (said.empty()) {
                    EXPECT_NE(r.out.find("Can't write datfile " + crash + "/cxrsplit.dat"), std::string::npos) << r.out;
                } else {
                    ASSERT_EQ(said.size(), 1u) << r.err;
                    EXPECT_NE(said[0].find(crash + "/"), std::string::npos) << said[0];
                    EXPECT_NE(said[0].find(": " + f.reason), std::string::npos) << said[0];
                }
                EXPECT_EQ(ahead, 0u);
            } else if (said.empty()) {
                EXPECT_EQ(offset, boundaries.back());
            } else {
                // Stopped inside the loop: the frame, the file, the reason.
                const std::string at = "cxrsplit: stopped at the frame at offset " + std::to_string(offset) + ": ";
                EXPECT_EQ(said[0].rfind(at, 0), 0u) << said[0];
                EXPECT_NE(said[0].find(crash + "/"), std::string::npos) << said[0];
                EXPECT_NE(said[0].find(": " + f.reason), std::string::npos) << said[0];
                ++named;
                // Frames left behind the dat file with their journal: a
                // second line says so, and what the next run does.
                if (ahead == 0) {
                    EXPECT_EQ(said.size(), 1u) << r.err;
                } else {
                    EXPECT_TRUE(fs::exists(crash + "/cxrsplit.jnl"));
                    ASSERT_EQ(said.size(), 2u) << r.err;
                    EXPECT_EQ(said[1], "cxrsplit: the journal " + crash + "/cxrsplit.jnl stays, with " +
                                           std::to_string(ahead) + (ahead == 1 ? " frame" : " frames") +
                                           " appended behind the dat file: the next run cuts the logs it names "
                                           "back to the lengths it records and files those frames again from "
                                           "offset " +
                                           std::to_string(offset));
                    ++journalsLeft;
                }
            }
            EXPECT_EQ(r.out.find("Usage"), r.status == 1 && said.empty() ? 0u : std::string::npos) << r.out;

            // Once the fault is gone, the next run files every frame, once.
            if (disk) {
                ASSERT_TRUE(disk->grow());
            }
            const Outcome next = Program({CXRSPLIT_BIN, "-c", crash, log}).finish();
            EXPECT_EQ(next.status, 0) << next.out << next.err;
            EXPECT_EQ(next.out + next.err, "");
            ASSERT_TRUE(datValid(crash, boundaries, &offset));
            EXPECT_EQ(offset, boundaries.back());
            EXPECT_EQ(expectAllFiled(crash, frames), 0u);
        }
        std::cout << f.name << ": " << named << " of " << f.sizes.size() << " runs stopped in the loop with \""
                  << f.reason << "\"\n";
        if (f.kind != Kind::SmallDisk || named > 0) {
            EXPECT_GT(named, 0) << "the sizes no longer make the runs stop in the loop";
        }
    }
    std::cout << journalsLeft << " runs left a journal for the next run, and said so\n";
    if (!kSanitized) {
        EXPECT_GT(journalsLeft, 0) << "no fault left a journal behind: the limits of open files need a look";
    }
}

// ---- two runs at once ----------------------------------------------------------------

TEST_F(CxrsplitFaults, TwoRunsAtOnceFileEveryFrameExactlyOnce) {
    // An overlapping scheduled run, or one by hand beside the collector's:
    // both over the same log into the same crash directory, started
    // together. Whichever gets the crash directory first files the log;
    // the other waits for it and finds nothing left to file.
    const std::vector<InputFrame> frames = makeFrames(20000);
    const std::vector<long> boundaries = boundariesOf(frames);
    cxr::test::writeFile(log, concat(frames));
    const std::vector<std::string> argv{CXRSPLIT_BIN, "--wait", "600", "-c", crash, log};
    Program first(argv), second(argv);
    ASSERT_TRUE(first.started() && second.started());
    for (Program *p : {&first, &second}) {
        const Outcome r = p->finish();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out + r.err, "");
    }
    long offset = 0;
    ASSERT_TRUE(datValid(crash, boundaries, &offset));
    EXPECT_EQ(offset, boundaries.back());
    EXPECT_EQ(expectAllFiled(crash, frames), 0u);
    EXPECT_FALSE(fs::exists(crash + "/cxrsplit.jnl"));
}

// ---- a growing input ----------------------------------------------------------------

TEST_F(CxrsplitFaults, FramesAppendedDuringRunsAreAllFiledOnce) {
    const std::vector<InputFrame> frames = makeFrames(1500);
    const std::vector<long> boundaries = boundariesOf(frames);
    cxr::test::writeFile(log, Bytes{});

    // The writer appends each frame in three pieces, about a millisecond
    // apart, so that many runs meet frames that are not complete yet.
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0) _exit(1);
        for (const InputFrame &in : frames) {
            const std::size_t cuts[] = {0, 7, in.bytes.size() / 2, in.bytes.size()};
            for (int k = 0; k < 3; ++k) {
                const std::size_t n = cuts[k + 1] - cuts[k];
                if (write(fd, in.bytes.data() + cuts[k], n) != static_cast<ssize_t>(n)) _exit(1);
                usleep(300);
            }
        }
        _exit(close(fd) == 0 ? 0 : 1);
    }
    ASSERT_GT(writer, 0);

    int runs = 0;
    int ws = 0;
    while (waitpid(writer, &ws, WNOHANG) == 0) {
        ASSERT_EQ(start(log, crash).finish().status, 0);
        ASSERT_TRUE(datValid(crash, boundaries));
        ++runs;
    }
    ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "the writer failed";
    ASSERT_EQ(start(log, crash).finish().status, 0);
    std::cout << "growing input: " << runs << " runs while the writer appended\n";

    long offset = 0;
    ASSERT_TRUE(datValid(crash, boundaries, &offset));
    EXPECT_EQ(offset, boundaries.back());
    EXPECT_EQ(expectAllFiled(crash, frames), 0u);
}

// ---- a write cut short ----------------------------------------------------------------

TEST_F(CxrsplitFaults, FrameCutShortInAPerSignatureLogIsCutOffBeforeTheNextAppend) {
    // A kill (or a crash of the machine) while a frame is being appended can
    // leave its first bytes only: the run that files the frame again, or
    // any later frame of that signature, must not write behind them.
    const std::vector<InputFrame> frames = makeFrames(6);
    const std::vector<long> boundaries = boundariesOf(frames);
    cxr::test::writeFile(log, concat(frames));
    EXPECT_EQ(start(log, crash).finish().status, 0);
    const std::string target = crash + "/" + frames[4].file;

    for (std::size_t keep : {std::size_t{5}, std::size_t{12}, frames[4].bytes.size() - 1}) {
        SCOPED_TRACE("bytes of the frame kept: " + std::to_string(keep));
        // Files frames 0 to 3, then leave frame 4 cut short in its log and
        // the dat file in front of it, as a kill during its append would.
        fs::remove_all(crash);
        cxr::test::writeFile(log, concat({frames.begin(), frames.begin() + 4}));
        ASSERT_EQ(start(log, crash).finish().status, 0);
        cxr::test::Bytes torn = cxr::test::readFile(target);
        torn.insert(torn.end(), frames[4].bytes.begin(), frames[4].bytes.begin() + keep);
        cxr::test::writeFile(target, torn);
        cxr::test::writeFile(log, concat(frames));

        const Outcome r = start(log, crash).finish();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        long offset = 0;
        ASSERT_TRUE(datValid(crash, boundaries, &offset));
        EXPECT_EQ(offset, boundaries.back());
        EXPECT_EQ(expectAllFiled(crash, frames), 0u);
    }
}

// ---- batches ----------------------------------------------------------------------

TEST_F(CxrsplitFaults, BatchesEndWhereTheirLogsOrFoldersWouldBeTooMany) {
    // 3,000 frames for 900 logs in 150 version folders: a batch holds its
    // logs and folders open, so they end it before its 1,000 frames.
    std::vector<InputFrame> frames;
    for (unsigned i = 0; i < 3000; ++i) {
        cxr::test::RecordBuilder b;
        b.code(CXR_CODE_ACCESS_VIOLATION).flags(0, 0x400000 + i).module(0x1A2B3C4Du, "game.exe");
        b.stack(1, 0x1000 + 0x10 * (i % 900)).app(3, 1, 0, 1, static_cast<uint16_t>(i % 150));
        cxr_buf_t buf{};
        ASSERT_EQ(cxr_writeOutputStream(b.get(), &buf), RESULT_OK);
        InputFrame in;
        in.f = {1, Bytes(buf.buf, buf.buf + buf.buflen)};
        in.bytes = cxr::test::frame(in.f.ninst, in.f.payload);
        char sig[10];
        cxr_signature_toString(cxr_getSignature(b.get()), sig);
        in.file = "3/1." + std::to_string(i % 150) + "/bin/" + sig + ".bin";
        frames.push_back(std::move(in));
    }
    cxr::test::writeFile(log, concat(frames));
    const Outcome r = start(log, crash).finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    long offset = 0;
    ASSERT_TRUE(datValid(crash, boundariesOf(frames), &offset));
    EXPECT_EQ(offset, boundariesOf(frames).back());
    EXPECT_EQ(expectAllFiled(crash, frames), 0u);
}

// ---- a hostile crash directory ------------------------------------------------------

// Every regular file under root with its bytes, links as "-> target", fifos
// and folders by name: what a run must leave alone.
std::map<std::string, std::string> snapshot(const std::string &root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
            it.disable_recursion_pending();
        } else if (it->is_regular_file()) {
            out[rel] = text(it->path().string());
        } else {
            out[rel] = it->is_directory() ? "folder" : "other";
        }
    }
    return out;
}

std::vector<std::string> partsOf(const std::string &rel) {
    std::vector<std::string> parts;
    for (const auto &p : fs::path(rel)) parts.push_back(p.string());
    return parts;
}

TEST_F(CxrsplitFaults, LinksAndFifosInTheCrashDirectoryAreNeverFollowed) {
    // Anyone who can write in the crash directory can plant a link where
    // cxrsplit's files or folders go, or a fifo. A link is refused (one
    // line naming the path; a log's or folder's stops the run at its frame,
    // as a write failure does), a fifo never waited on, and nothing outside
    // the tree is touched. Before this, each case either wrote through the
    // link (a temporary file truncated, a frame appended, a short file cut
    // to nothing as a torn tail, frames filed into a folder outside) or
    // hung on the fifo.
    const std::vector<InputFrame> frames = makeFrames(8);
    const std::vector<long> boundaries = boundariesOf(frames);
    cxr::test::writeFile(log, concat(frames));
    // Frame 1 is the first of session 4, in folders and a log of its own:
    // the run files frame 0 and stops at frame 1 when those are in the way.
    const std::size_t k = 1;
    const std::vector<std::string> parts = partsOf(frames[k].file);
    ASSERT_EQ(parts.size(), 4u);
    ASSERT_NE(partsOf(frames[0].file)[0], parts[0]);
    const std::string sessionDir = crash + "/" + parts[0];
    const std::string versionDir = sessionDir + "/" + parts[1];
    const std::string binDir = versionDir + "/bin";
    const std::string logFile = crash + "/" + frames[k].file;

    // Beside the crash directory: a folder, a log of one frame, a file
    // shorter than a frame header, a valid dat file.
    const std::string outside = dir.file("outside");
    const std::string outsideLog = dir.file("outside.bin");
    const std::string outsideShort = dir.file("outside-short.bin");
    const std::string outsideDat = dir.file("outside.dat");
    const std::string fifoLog = dir.file("fifo.log");

    const std::string stop = "cxrsplit: stopped at the frame at offset " + std::to_string(boundaries[k]) + ": ";
    enum Expect { AllFiled, StopsAtK, Refused };
    struct Case {
        const char *name;
        std::function<void()> plant;
        Expect outcome;
        std::string err;
        std::string input = "";  // the crash log, when not the usual one
    };
    const auto link = [](const std::string &target, const std::string &at) { fs::create_symlink(target, at); };
    const auto fifo = [](const std::string &at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); };
    const Case cases[] = {
        {"temporary dat file: a link to a file outside", [&] { link(outsideLog, crash + "/cxrsplit.tmp"); }, AllFiled,
         ""},
        {"temporary dat file: a fifo", [&] { fifo(crash + "/cxrsplit.tmp"); }, AllFiled, ""},
        {"temporary journal: a link to a file outside", [&] { link(outsideLog, crash + "/cxrsplit.jnt"); }, AllFiled,
         ""},
        {"dat file: a link to a dat file outside", [&] { link(outsideDat, crash + "/cxrsplit.dat"); }, Refused,
         "cxrsplit: " + crash + "/cxrsplit.dat: is a symbolic link\n"},
        {"dat file: a fifo", [&] { fifo(crash + "/cxrsplit.dat"); }, Refused,
         "cxrsplit: " + crash + "/cxrsplit.dat: not a regular file\n"},
        {"log: a link to a log outside",
         [&] {
             fs::create_directories(binDir);
             link(outsideLog, logFile);
         },
         StopsAtK, stop + logFile + " is a symbolic link\n"},
        {"log: a link to a file shorter than a frame header",
         [&] {
             fs::create_directories(binDir);
             link(outsideShort, logFile);
         },
         StopsAtK, stop + logFile + " is a symbolic link\n"},
        {"log: a fifo",
         [&] {
             fs::create_directories(binDir);
             fifo(logFile);
         },
         StopsAtK, stop + logFile + " is not a regular file\n"},
        {"session folder: a link to a folder outside", [&] { link(outside, sessionDir); }, StopsAtK,
         stop + sessionDir + " is a symbolic link\n"},
        {"version folder: a link to a folder outside",
         [&] {
             fs::create_directories(sessionDir);
             link(outside, versionDir);
         },
         StopsAtK, stop + versionDir + " is a symbolic link\n"},
        {"bin folder: a link to a folder outside",
         [&] {
             fs::create_directories(versionDir);
             link(outside, binDir);
         },
         StopsAtK, stop + binDir + " is a symbolic link\n"},
        // Refused since the programs' one opener of regular files; kept here
        // with the other fifos.
        {"crash log: a fifo", [&] { fifo(fifoLog); }, Refused, "cxrsplit: " + fifoLog + ": not a regular file\n",
         fifoLog},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string &p : {crash, outside, fifoLog}) fs::remove_all(p);
        fs::create_directories(crash);
        fs::create_directories(outside);
        cxr::test::writeFile(outsideLog, frames[7].bytes);
        cxr::test::writeFile(outsideShort, Bytes{'k', 'e', 'e', 'p'});
        cxr::test::writeFile(outsideDat, Bytes{'l', ':', '0', ' ', 'o', ':', '0'});
        const std::map<std::string, std::string> before = snapshot(dir.path() + "/outside");
        c.plant();
        if (HasFatalFailure()) return;

        const std::string input = c.input.empty() ? log : c.input;
        const Outcome r = cxr::test::runProgram({CXRSPLIT_BIN, "-c", crash, input},
                                                cxr::test::ProgramOptions().within(std::chrono::seconds(10)));
        EXPECT_FALSE(r.timedOut) << "cxrsplit waited on a fifo";
        if (r.timedOut) continue;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.outcome == Refused ? 1 : 0);

        // Nothing outside the tree changed.
        EXPECT_EQ(snapshot(dir.path() + "/outside"), before);
        EXPECT_EQ(cxr::test::readFile(outsideLog), frames[7].bytes);
        EXPECT_EQ(cxr::test::readFile(outsideShort), (Bytes{'k', 'e', 'e', 'p'}));
        EXPECT_EQ(text(outsideDat), "l:0 o:0");

        long offset = -1;
        switch (c.outcome) {
            case AllFiled:
                ASSERT_TRUE(datValid(crash, boundaries, &offset));
                EXPECT_EQ(offset, boundaries.back());
                EXPECT_EQ(expectAllFiled(crash, frames), 0u);
                EXPECT_FALSE(fs::exists(crash + "/cxrsplit.tmp"));
                EXPECT_FALSE(fs::exists(crash + "/cxrsplit.jnt"));
                break;
            case StopsAtK:
                ASSERT_TRUE(datValid(crash, boundaries, &offset));
                EXPECT_EQ(offset, boundaries[k]);
                EXPECT_EQ(cxr::test::readFile(crash + "/" + frames[0].file), frames[0].bytes);
                break;
            case Refused:
                for (const auto &e : fs::recursive_directory_iterator(crash))
                    EXPECT_NE(e.path().extension(), ".bin") << e.path();
                break;
        }
    }
}

// ---- the journal ------------------------------------------------------------------------

TEST(CxrsplitJournalText, ReadsBackWhatItWritesAndRefusesTheRest) {
    const cxr::split::Journal j{
        "l:900 o:640", {{"3/1.2/bin/6516-D4AC.bin", 128}, {"7/2.0/bin/0000-0000.bin", cxr::split::JournalEntry::kNew}}};
    const std::string written = cxr::split::formatJournal(j);
    EXPECT_EQ(written,
              "cxrsplit journal 1\nend l:900 o:640\n3/1.2/bin/6516-D4AC.bin 128\n7/2.0/bin/0000-0000.bin new\n");
    cxr::split::Journal back;
    std::string why;
    ASSERT_TRUE(cxr::split::parseJournal(written, back, why)) << why;
    EXPECT_EQ(back, j);

    const std::string head = "cxrsplit journal 1\nend l:900 o:640\n";
    std::string many = head;
    for (unsigned i = 0; i <= cxr::split::kJournalMaxLogs; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "3/1.2/bin/%04X-0000.bin 1\n", i);
        many += name;
    }
    const struct {
        const char *name;
        std::string text;
        const char *why;
    } refused[] = {
        {"empty", "", "empty"},
        {"another first line", "cxrsplit journal 2\nend l:1 o:1\n3/1.2/bin/6516-D4AC.bin 0\n", "line 1"},
        {"no end line", "cxrsplit journal 1\n", "no end line"},
        {"an end that is no dat text", head.substr(0, 19) + "end l:1 o:-1\n3/1.2/bin/6516-D4AC.bin 0\n", "line 2"},
        {"an end with a leading zero", head.substr(0, 19) + "end l:01 o:1\n3/1.2/bin/6516-D4AC.bin 0\n", "line 2"},
        {"no log", head, "no log"},
        {"a log outside the tree", head + "../../etc/passwd 0\n", "line 3"},
        {"an absolute path", head + "/tmp/3/1.2/bin/6516-D4AC.bin 0\n", "line 3"},
        {"a path with a dot folder", head + "3/./1.2/bin/6516-D4AC.bin 0\n", "line 3"},
        {"not as the tree spells it", head + "03/1.2/bin/6516-D4AC.bin 0\n", "line 3"},
        {"a lower-case signature", head + "3/1.2/bin/6516-d4ac.bin 0\n", "line 3"},
        {"not a .bin", head + "3/1.2/bin/6516-D4AC.dat 0\n", "line 3"},
        {"no length", head + "3/1.2/bin/6516-D4AC.bin\n", "line 3"},
        {"a negative length", head + "3/1.2/bin/6516-D4AC.bin -5\n", "line 3"},
        {"a length with letters", head + "3/1.2/bin/6516-D4AC.bin 12ab\n", "line 3"},
        {"a length too long for a number", head + "3/1.2/bin/6516-D4AC.bin 1234567890123456789\n", "line 3"},
        {"a log named twice", head + "3/1.2/bin/6516-D4AC.bin 0\n3/1.2/bin/6516-D4AC.bin 5\n", "line 4"},
        {"no line end at the end", head + "3/1.2/bin/6516-D4AC.bin 0", "line 3"},
        {"a carriage return", head + "3/1.2/bin/6516-D4AC.bin 0\r\n", "line 3"},
        {"a NUL byte", head + std::string("3/1.2/bin/6516-D4AC.bin 0\0\n", 27), "line 3"},
        {"a byte over 0x7E", head + "3/1.2/bin/6516-D4AC.bin 0\xC3\xA9\n", "line 3"},
        {"more logs than a batch touches", many, "more than"},
        {"longer than the bound", head + std::string(cxr::split::kJournalMaxBytes, 'x'), "longer than"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        why.clear();
        EXPECT_FALSE(cxr::split::parseJournal(c.text, back, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

// Files frames[from, to) into crash by hand as a batch would, and writes
// the journal that batch would have written first (its end: the dat file
// after frames[to - 1]); the dat file is left as it was, as a kill before
// the batch's end leaves it.
void fileByHand(const std::string &crash, const std::vector<InputFrame> &frames, std::size_t from, std::size_t to,
                long inputLength) {
    cxr::split::Journal j;
    j.end = cxr::split::formatDat(inputLength, boundariesOf({frames.begin(), frames.begin() + to}).back());
    std::set<std::string> seen;
    for (std::size_t i = from; i < to; ++i) {
        const std::string path = crash + "/" + frames[i].file;
        if (seen.insert(frames[i].file).second)
            j.logs.push_back({frames[i].file, fs::exists(path) ? static_cast<long>(fs::file_size(path))
                                                               : cxr::split::JournalEntry::kNew});
    }
    for (std::size_t i = from; i < to; ++i) {
        const std::string path = crash + "/" + frames[i].file;
        fs::create_directories(fs::path(path).parent_path());
        Bytes bytes = cxr::test::readFile(path);
        bytes.insert(bytes.end(), frames[i].bytes.begin(), frames[i].bytes.end());
        cxr::test::writeFile(path, bytes);
    }
    const std::string journal = cxr::split::formatJournal(j);
    cxr::test::writeFile(crash + "/cxrsplit.jnl", Bytes(journal.begin(), journal.end()));
}

TEST_F(CxrsplitFaults, JournalOfAnUnfinishedBatchIsUndoneBeforeTheRunGoesOn) {
    const std::vector<InputFrame> frames = makeFrames(40);
    const std::vector<long> boundaries = boundariesOf(frames);
    const Bytes input = concat(frames);
    for (const bool datAtTheEnd : {false, true}) {
        SCOPED_TRACE(datAtTheEnd ? "the dat file moved past the batch: only the journal goes"
                                 : "the dat file before the batch: its logs cut back, the batch filed again");
        fs::remove_all(crash);
        // Frames 0 to 9 filed by a run; frames 10 to 39 appended by hand,
        // into logs old and new (session 4 starts at frame 1, but version
        // 1.1 of session 4 first appears in the batch only for some logs).
        cxr::test::writeFile(log, concat({frames.begin(), frames.begin() + 10}));
        ASSERT_EQ(start(log, crash).finish().status, 0);
        cxr::test::writeFile(log, input);
        fileByHand(crash, frames, 10, 40, static_cast<long>(input.size()));
        const std::string end = cxr::split::formatDat(static_cast<long>(input.size()), boundaries.back());
        if (datAtTheEnd) cxr::test::writeFile(crash + "/cxrsplit.dat", Bytes(end.begin(), end.end()));

        const Outcome r = start(log, crash).finish();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        long offset = 0;
        ASSERT_TRUE(datValid(crash, boundaries, &offset));
        EXPECT_EQ(offset, boundaries.back());
        EXPECT_EQ(expectAllFiled(crash, frames), 0u);
        EXPECT_FALSE(fs::exists(crash + "/cxrsplit.jnl"));
    }
}

TEST_F(CxrsplitFaults, LogsMadeByAnUnfinishedBatchAreRemoved) {
    // A batch that made a log and was killed before its end: undone, the
    // log goes (its folders stay), and it is made again when its frames are
    // filed; a run over a shorter log that never gets there leaves none.
    const std::vector<InputFrame> frames = makeFrames(6);
    cxr::test::writeFile(log, concat({frames.begin(), frames.begin() + 1}));
    ASSERT_EQ(start(log, crash).finish().status, 0);
    fileByHand(crash, frames, 1, 2, static_cast<long>(concat(frames).size()));
    ASSERT_TRUE(fs::exists(crash + "/" + frames[1].file));
    ASSERT_NE(frames[1].file, frames[0].file);

    const Outcome r = start(log, crash).finish();  // the input still holds frame 0 only
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_FALSE(fs::exists(crash + "/" + frames[1].file));
    EXPECT_TRUE(fs::exists(fs::path(crash + "/" + frames[1].file).parent_path()));
    EXPECT_EQ(cxr::test::readFile(crash + "/" + frames[0].file), frames[0].bytes);
    EXPECT_FALSE(fs::exists(crash + "/cxrsplit.jnl"));
}

TEST_F(CxrsplitFaults, HostileJournalStopsTheRunBeforeAnythingIsCut) {
    const std::vector<InputFrame> frames = makeFrames(10);
    cxr::test::writeFile(log, concat(frames));
    ASSERT_EQ(start(log, crash).finish().status, 0);
    const std::string outside = dir.file("outside");
    const std::string journalPath = crash + "/cxrsplit.jnl";
    // A valid first entry: were the journal obeyed, that log would be cut
    // to nothing.
    const std::string head = "cxrsplit journal 1\nend l:1 o:1\n" + frames[0].file + " 0\n";
    const auto plantText = [&](const std::string &t) {
        return [&, t] { cxr::test::writeFile(journalPath, Bytes(t.begin(), t.end())); };
    };
    struct Case {
        const char *name;
        std::function<void()> plant;
        std::string path;  // the one the line names
        std::string what;  // in the line
    };
    const Case cases[] = {
        {"another first line", plantText("cxrsplit journal 9\nend l:1 o:1\n" + frames[0].file + " 0\n"), journalPath,
         "not a journal cxrsplit wrote (line 1"},
        {"a log outside the tree", plantText(head + "../outside/log.bin 0\n"), journalPath,
         "not a journal cxrsplit wrote (line 4"},
        {"an absolute path", plantText(head + outside + "/log.bin 0\n"), journalPath,
         "not a journal cxrsplit wrote (line 4"},
        {"a length that is no number", plantText(head + frames[1].file + " -1\n"), journalPath, "(line 4"},
        {"a log named twice", plantText(head + frames[0].file + " 5\n"), journalPath, "(line 4: a log named twice"},
        {"no line end", plantText(head + frames[1].file + " 0"), journalPath, "(line 4: no line end"},
        {"longer than the bound", plantText(head + std::string(cxr::split::kJournalMaxBytes, '#')), journalPath,
         "longer than"},
        {"the journal: a link to a journal outside",
         [&] {
             cxr::test::writeFile(outside + "/j", Bytes(head.begin(), head.end()));
             fs::create_symlink(outside + "/j", journalPath);
         },
         journalPath, "is a symbolic link"},
        {"the journal: a fifo", [&] { ASSERT_EQ(mkfifo(journalPath.c_str(), 0600), 0); }, journalPath,
         "not a regular file"},
        {"a folder on the way: a link out of the tree",
         [&] {
             fs::create_directories(outside + "/1.0/bin");
             cxr::test::writeFile(outside + "/1.0/bin/0000-0000.bin", frames[0].bytes);
             fs::create_symlink(outside, crash + "/9");
             plantText(head + "9/1.0/bin/0000-0000.bin 0\n")();
         },
         crash + "/9", "is a symbolic link"},
        {"a log: a link to a file outside",
         [&] {
             cxr::test::writeFile(outside + "/log.bin", frames[0].bytes);
             const std::string other = fs::path(frames[0].file).parent_path().string() + "/0000-0000.bin";
             fs::create_symlink(outside + "/log.bin", crash + "/" + other);
             plantText(head + other + " 0\n")();
         },
         crash + "/" + fs::path(frames[0].file).parent_path().string() + "/0000-0000.bin", "is a symbolic link"},
        {"the dat file: a link",
         [&] {
             cxr::test::writeFile(outside + "/dat", Bytes{'l', ':', '1', ' ', 'o', ':', '1'});
             fs::remove(crash + "/cxrsplit.dat");
             fs::create_symlink(outside + "/dat", crash + "/cxrsplit.dat");
             plantText(head)();
         },
         crash + "/cxrsplit.dat", "is a symbolic link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(crash);
        fs::remove_all(outside);
        fs::create_directories(outside);
        ASSERT_EQ(start(log, crash).finish().status, 0);
        c.plant();
        if (HasFatalFailure()) return;
        const std::map<std::string, std::string> tree = snapshot(crash), away = snapshot(outside);

        const Outcome r = cxr::test::runProgram({CXRSPLIT_BIN, "-c", crash, log},
                                                cxr::test::ProgramOptions().within(std::chrono::seconds(10)));
        EXPECT_FALSE(r.timedOut) << "cxrsplit waited on a fifo";
        if (r.timedOut) continue;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("cxrsplit: " + c.path + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
        EXPECT_EQ(r.err.size() > 16 ? r.err.substr(r.err.size() - 16) : r.err, "nothing was cut\n") << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(snapshot(crash), tree);
        EXPECT_EQ(snapshot(outside), away);
    }
}

}  // namespace
