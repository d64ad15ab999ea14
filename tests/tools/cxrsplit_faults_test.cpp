// cxrsplit under faults: killed at random moments, stopped by a full disk
// (a file-size limit), and run while another process appends to its input.
// After each fault the dat file must be valid and every per-signature log
// must read through to its end; once a run has finished, every input frame
// must be in its per-signature log, in input order, and the only
// duplicates are frames filed again after a fault.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cxr/cxr.h"
#include "cxr/cxrlog.h"
#include "cxrsplit/cxrsplit_options.h"
#include "cxrsplit/dat_file.h"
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
// spread over a few signatures and two session types.
std::vector<InputFrame> makeFrames(unsigned n) {
    const uint32_t modules[] = {0x1A2B3C4Du, 0x0BADF00Du, 0x12345678u};
    std::vector<InputFrame> out;
    for (unsigned i = 0; i < n; ++i) {
        cxr::test::RecordBuilder b;
        b.code(CXR_CODE_ACCESS_VIOLATION).flags(0, 0x400000 + i);
        b.module(modules[i % 3], "game.exe").module(modules[(i / 3) % 3], "engine.dll");
        b.stack(1, 0x1000 + 0x10 * (i % 4)).stack(2, 0x2000).stack(0, 0x80001000u);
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
    if (!cxr::tool::parseDat(dat, l, o))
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
::testing::AssertionResult logsReadThrough(const std::string &crash) {
    if (!fs::exists(crash)) return ::testing::AssertionSuccess();
    for (const auto &e : fs::recursive_directory_iterator(crash)) {
        if (!e.is_regular_file() || e.path().extension() != ".bin") continue;
        const cxr::test::LogContent c = cxr::test::readLog(e.path().string());
        std::size_t bytes = 0;
        for (const cxr::test::Frame &f : c.frames) bytes += CXRLOG_HEADER_SIZE + f.payload.size();
        if (c.end != RESULT_NOT_AVAILABLE || bytes != fs::file_size(e.path()))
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

TEST_F(CxrsplitFaults, SurvivesHundredsOfKillsWithoutLosingAFrame) {
    const unsigned kFrames = 3000;
    const int kKills = 250;
    const std::vector<InputFrame> frames = makeFrames(kFrames);
    const std::vector<long> boundaries = boundariesOf(frames);
    cxr::test::writeFile(log, concat(frames));

    // How long a run takes to start and to file a frame, to aim most kills
    // into the split loop. Only used to choose delays.
    using Clock = std::chrono::steady_clock;
    auto timed = [&](const std::string &in, const std::string &out) {
        const auto t0 = Clock::now();
        EXPECT_EQ(start(in, out).finish().status, 0);
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    };
    cxr::test::writeFile(dir.file("empty.log"), {});
    double startUs = timed(dir.file("empty.log"), dir.file("calibrate0"));
    for (int i = 0; i < 2; ++i) startUs = std::min(startUs, timed(dir.file("empty.log"), dir.file("calibrate0")));
    const double perFrameUs = std::max(1.0, (timed(log, dir.file("calibrate1")) - startUs) / kFrames);

    const unsigned seed = 20240611u;
    std::cout << "kill test: seed " << seed << ", start " << startUs << " us, " << perFrameUs << " us a frame\n";
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // A delay around d after the start: d is made shorter or longer as the
    // runs file too much or too little, so that the kills spread over the
    // whole log. One kill in eight lands anywhere before d.
    double d = startUs + perFrameUs * kFrames / kKills;
    int kills = 0, killsInsideTheLog = 0;
    long offset = 0;
    const auto frameIndex = [&](long off) {
        return std::lower_bound(boundaries.begin(), boundaries.end(), off) - boundaries.begin();
    };
    for (int attempt = 0; kills < kKills && attempt < 4 * kKills; ++attempt) {
        const double us = rng() % 8 == 0 ? unit(rng) * d : d * (0.5 + unit(rng));
        Program r = start(log, crash);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(us)));
        kill(r.pid(), SIGKILL);
        const int status = r.finish().status;
        ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << "status " << status;
        const long before = offset;
        ASSERT_TRUE(datValid(crash, boundaries, &offset)) << "after attempt " << attempt;
        if (status != 128 + SIGKILL) continue;
        ++kills;
        if (offset == boundaries.back()) continue;  // the rest land in runs with nothing to do
        ++killsInsideTheLog;
        const double target = std::max(1.0, double(kFrames - frameIndex(offset)) / (kKills - kills + 1));
        const double progress = double(frameIndex(offset) - frameIndex(before));
        if (progress > 2 * target) d *= 0.85;
        if (progress < target / 2) d = std::min(startUs + perFrameUs * kFrames, d * 1.15);
    }
    long reached = 0;
    ASSERT_TRUE(datValid(crash, boundaries, &reached));
    std::cout << "kill test: " << kills << " kills, " << killsInsideTheLog
              << " before the log was filed to its end; they filed up to offset " << reached << " of "
              << boundaries.back() << "\n";
    EXPECT_EQ(kills, kKills);
    ASSERT_TRUE(logsReadThrough(crash));

    // A run that is let finish files the rest.
    EXPECT_EQ(start(log, crash).finish().status, 0);
    ASSERT_TRUE(datValid(crash, boundaries, &offset));
    EXPECT_EQ(offset, boundaries.back());
    const std::size_t repeats = expectAllFiled(crash, frames);
    EXPECT_LE(repeats, static_cast<std::size_t>(kills));
    std::cout << "kill test: " << repeats << " frames filed twice after a kill\n";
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

}  // namespace
