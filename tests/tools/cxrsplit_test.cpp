// End-to-end tests of the cxrsplit tool: each test builds a crash log from
// hand-made frames in a fresh temporary directory, runs the built program
// there and compares its output, exit status, dat file and output tree.
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cxrsplit/cxrsplit_options.h"
#include "split/crash_dir.h"
#include "split/dat_file.h"
#include "support/log_frames.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "text/wrap.h"

namespace fs = std::filesystem;
using Bytes = std::string;

namespace {

const std::string kUsagePrefix =
    "Usage: cxrsplit <-c crash_dir> <crashlog> Read crashes from <crashlog>, write out "
    "analyzed text files to crash_dir in a format suitable for use by bugrelay.pl. "
    "<-c crash_dir> Index unique crashes by signature in crash_dir. ";

std::string usage(const std::string &msg) { return kUsagePrefix + msg; }

// ---- hand-made records and frames -------------------------------------

void put32(Bytes &b, uint32_t v) { cxr::test::putLe32(b, v); }
void put16(Bytes &b, uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}

struct Rec {
    std::vector<std::pair<uint32_t, uint32_t>> stack;  // (mod_index, offset)
    std::vector<uint32_t> modules;                     // checksums
    uint16_t sessionType, major, minor;
};

// Full-form stream of an access violation with the given stack and modules.
Bytes payload(const Rec &r) {
    Bytes b;
    put32(b, 0xC0000005u);  // retcode
    put32(b, 0);            // retflag
    put32(b, 0x00401000u);  // retaddr
    put32(b, 0);            // assertln
    put32(b, static_cast<uint32_t>(r.stack.size()));
    for (auto [mod, off] : r.stack) {
        put32(b, mod);
        put32(b, off);
    }
    put32(b, static_cast<uint32_t>(r.modules.size()));
    for (uint32_t crc : r.modules) {
        put32(b, crc);
        put32(b, 0);  // no name
    }
    put32(b, 0);  // no system description
    put16(b, r.sessionType);
    if (r.sessionType != 0) {
        put16(b, 1);  // platform
        put16(b, 0);  // language
        put16(b, r.major);
        put16(b, r.minor);
    }
    put32(b, 0);  // no info items
    return b;
}

Bytes frame(const Bytes &pay, uint32_t ninst = 1, uint32_t tag = 0x2316) { return cxr::test::frame(ninst, pay, tag); }

// Known signatures: 0x12345678/0x1000 signs as 6516-D4AC; followed by
// 0x9ABCDEF0/0x20 as 0092-9C01; a stack without modules as 0000-0000.
const Rec kRecA{{{1, 0x1000}}, {0x12345678u}, 3, 1, 2};
const Rec kRecB{{{1, 0x1000}, {0, 0x80001234u}, {2, 0x20}}, {0x12345678u, 0x9ABCDEF0u}, 3, 1, 2};
const Rec kRecC{{}, {}, 7, 2, 0};
const Rec kRecD{{{1, 0x1000}}, {0x12345678u}, 0, 9, 9};  // no application parameters

const char kFileA[] = "3/1.2/bin/6516-D4AC.bin";
const char kFileB[] = "3/1.2/bin/0092-9C01.bin";
const char kFileC[] = "7/2.0/bin/0000-0000.bin";
const char kFileD[] = "0/0.0/bin/6516-D4AC.bin";

// ---- files and processes ----------------------------------------------

Bytes readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path &p, const Bytes &data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

void appendFile(const fs::path &p, const Bytes &data) {
    std::ofstream out(p, std::ios::binary | std::ios::app);
    out << data;
}

using Outcome = cxr::test::ProgramRun;

class CxrsplitTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.path();
        fs::create_directory(root_ / "io");
        crash_ = root_ / "crash";
        log_ = root_ / "in.log";
        oldMask_ = umask(022);
    }
    void TearDown() override {
        umask(oldMask_);
        // The scratch directory goes with tmp_, once it can be entered.
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    }

    // Runs cxrsplit with args in the temporary directory.
    Outcome run(const std::vector<std::string> &args) {
        std::vector<std::string> argv{CXRSPLIT_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return cxr::test::runProgram(argv, cxr::test::ProgramOptions().inDirectory(root_.string()));
    }

    // Splits in.log into crash/.
    Outcome split() { return run({"-c", crash_.string(), log_.string()}); }

    // Every entry under crash/ with its kind, sorted.
    std::vector<std::string> tree() const {
        std::vector<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(crash_)) {
            std::string name = fs::relative(e.path(), crash_).string();
            names.push_back(e.is_directory() ? name + "/" : name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    Bytes dat() const { return readFile(crash_ / "cxrsplit.dat"); }
    Bytes out(const char *rel) const { return readFile(crash_ / rel); }
    std::string datFor(std::size_t len, std::size_t off) const {
        return "l:" + std::to_string(len) + " o:" + std::to_string(off);
    }

    cxr::test::TempDir tmp_{"cxrsplit_test"};
    fs::path root_, crash_, log_;
    mode_t oldMask_ = 0;
};

std::size_t fileSize(const fs::path &p) { return static_cast<std::size_t>(fs::file_size(p)); }

// ---- splitting and resuming -------------------------------------------

TEST_F(CxrsplitTest, FilesEveryFrameUnderSessionVersionAndSignature) {
    const Bytes a1 = frame(payload(kRecA), 1), b = frame(payload(kRecB), 5), a2 = frame(payload(kRecA), 2),
                c = frame(payload(kRecC), 1), d = frame(payload(kRecD), 7);
    writeFile(log_, a1 + b + a2 + c + d);

    const Outcome r = split();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> expected{
        "0/",   "0/0.0/", "0/0.0/bin/", kFileD,       "3/",   "3/1.2/",       "3/1.2/bin/",   kFileB,
        kFileA, "7/",     "7/2.0/",     "7/2.0/bin/", kFileC, "cxrsplit.dat", "cxrsplit.ids", "cxrsplit.lock"};
    EXPECT_EQ(tree(), expected);
    EXPECT_EQ(out(kFileA), a1 + a2);  // in input order, counts kept
    EXPECT_EQ(out(kFileB), b);
    EXPECT_EQ(out(kFileC), c);
    EXPECT_EQ(out(kFileD), d);
    EXPECT_EQ(dat(), datFor(fileSize(log_), fileSize(log_)));
    for (const char *dir : {"3", "3/1.2", "3/1.2/bin"})
        EXPECT_EQ(fs::status(crash_ / dir).permissions() & fs::perms::all, static_cast<fs::perms>(0755)) << dir;
}

TEST_F(CxrsplitTest, LaterRunsFileOnlyTheFramesAppendedSince) {
    const Bytes a = frame(payload(kRecA), 1), b = frame(payload(kRecB), 2);
    writeFile(log_, a);
    ASSERT_EQ(split().status, 0);
    const std::size_t firstLen = fileSize(log_);

    // Unchanged log: nothing filed, same dat file.
    Outcome r = split();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(out(kFileA), a);
    EXPECT_EQ(dat(), datFor(firstLen, firstLen));

    appendFile(log_, b + a);
    r = split();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(out(kFileA), a + a);
    EXPECT_EQ(out(kFileB), b);
    EXPECT_EQ(dat(), datFor(fileSize(log_), fileSize(log_)));
}

TEST_F(CxrsplitTest, ShorterLogIsReadAgainFromItsStartUnlessItHoldsOnlyFramesFiled) {
    const Bytes a = frame(payload(kRecA)), b = frame(payload(kRecB)), c = frame(payload(kRecC));
    writeFile(log_, a + b + b);
    ASSERT_EQ(split().status, 0);

    writeFile(log_, a + b);  // cut back behind frames filed: nothing new
    Outcome r = split();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(out(kFileA), a);
    EXPECT_EQ(out(kFileB), b + b);
    EXPECT_EQ(dat(), datFor(a.size() + b.size(), a.size() + b.size()));

    writeFile(log_, c);  // rewritten, shorter still
    r = split();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(out(kFileC), c);
    EXPECT_EQ(dat(), datFor(c.size(), c.size()));
}

TEST_F(CxrsplitTest, RecordedOffsetWithoutValidFrameHeaderRestartsAtZero) {
    const Bytes a = frame(payload(kRecA)), b = frame(payload(kRecB));
    Bytes badLength = frame(payload(kRecA));
    badLength[8] = 0x01;  // payload length 513
    badLength[9] = 0x02;
    struct Case {
        const char *name;
        Bytes replacement;  // the log now holds this where the next frame was due
    } cases[] = {
        {"wrong tag", frame(payload(kRecB), 1, 0x2317)},
        {"length over 512", badLength},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(crash_);
        writeFile(log_, a);
        ASSERT_EQ(split().status, 0);
        // Replaced by a longer log whose bytes at the recorded offset are no frame header.
        writeFile(log_, b + c.replacement);
        const Outcome r = split();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(out(kFileA), a);
        EXPECT_EQ(out(kFileB), b);  // read again from offset 0
        EXPECT_EQ(dat(), datFor(b.size() + c.replacement.size(), b.size()));
        EXPECT_NE(r.err.find("offset " + std::to_string(b.size())), std::string::npos) << r.err;
    }

    // The restart is recorded even when the replaced log's first frame is bad.
    fs::remove_all(crash_);
    writeFile(log_, a);
    ASSERT_EQ(split().status, 0);
    writeFile(log_, cases[0].replacement + b);
    const Outcome r = split();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dat(), datFor(fileSize(log_), 0));
    EXPECT_NE(r.err.find("offset 0:"), std::string::npos) << r.err;
}

TEST_F(CxrsplitTest, RecordedOffsetAtOrBeyondTheEndFilesNothing) {
    const Bytes a = frame(payload(kRecA));
    writeFile(log_, a);
    for (std::size_t off : {a.size(), a.size() + 100}) {
        SCOPED_TRACE(off);
        fs::remove_all(crash_);
        fs::create_directory(crash_);
        writeFile(crash_ / "cxrsplit.dat", datFor(a.size(), off));
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            const Outcome r = split();
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out + r.err, "");
            EXPECT_FALSE(fs::exists(crash_ / kFileA));
            EXPECT_EQ(dat(), datFor(a.size(), off));
        }
    }
}

TEST_F(CxrsplitTest, LogThatCannotBeReadStopsTheRunAndLeavesEverythingAsItWas) {
    // A log that is briefly missing (a typo, a rotation) or is no regular
    // file must never move the dat file back to a start: the next run
    // would file every frame again.
    const fs::path fifo = root_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(root_ / "dir.log");
    struct Case {
        const char *name;
        std::string log;
        std::string reason;
        bool writerOnFifo;
    } cases[] = {
        {"missing", "in.lgo", "No such file or directory", false},
        {"directory", "dir.log", "is a directory", false},
        {"fifo without a writer", "fifo", "not a regular file", false},
        {"fifo with a writer", "fifo", "not a regular file", true},
        {"character device", "/dev/null", "not a regular file", false},
    };
    for (const Case &c : cases) {
        for (const char *before : {"", "l:100 o:100"}) {
            SCOPED_TRACE(std::string(c.name) + " / dat file \"" + before + "\"");
            fs::remove_all(crash_);
            fs::create_directory(crash_);
            if (*before) writeFile(crash_ / "cxrsplit.dat", before);
            const int writer = c.writerOnFifo ? open(fifo.c_str(), O_RDWR | O_NONBLOCK) : -1;
            const Outcome r = run({"-c", "crash", c.log});
            if (writer >= 0) close(writer);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "cxrsplit: " + c.log + ": " + c.reason + "\n");
            EXPECT_EQ(tree(), *before ? std::vector<std::string>{"cxrsplit.dat"} : std::vector<std::string>{});
            if (*before) {
                EXPECT_EQ(dat(), before);
            }
        }
    }
}

TEST_F(CxrsplitTest, MistypedLogBetweenTwoRunsFilesNothingTwice) {
    writeFile(log_, frame(payload(kRecA)) + frame(payload(kRecB), 3));
    ASSERT_EQ(split().status, 0);
    const std::vector<std::string> filed = tree();
    const Bytes a = out(kFileA), b = out(kFileB), datAfter = dat();

    const Outcome typo = run({"-c", crash_.string(), (root_ / "in.lgo").string()});
    EXPECT_EQ(typo.status, 1);
    EXPECT_EQ(dat(), datAfter);

    const Outcome again = split();
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(tree(), filed);
    EXPECT_EQ(out(kFileA), a);
    EXPECT_EQ(out(kFileB), b);
    EXPECT_EQ(dat(), datAfter);
}

TEST_F(CxrsplitTest, FrameCutShortEndsTheRunAndIsFiledOnceComplete) {
    const Bytes a = frame(payload(kRecA)), b = frame(payload(kRecB));
    for (std::size_t cut : {std::size_t{5}, std::size_t{20}}) {  // inside header, inside payload
        SCOPED_TRACE(cut);
        fs::remove_all(crash_);
        writeFile(log_, a + b.substr(0, cut));
        Outcome r = split();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");  // the end of the log is no failure
        EXPECT_EQ(out(kFileA), a);
        EXPECT_FALSE(fs::exists(crash_ / kFileB));
        EXPECT_EQ(dat(), datFor(a.size() + cut, a.size()));

        appendFile(log_, b.substr(cut));
        r = split();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(out(kFileA), a);
        EXPECT_EQ(out(kFileB), b);
    }
}

TEST_F(CxrsplitTest, NegativeRecordedOffsetStopsAndLeavesDatFileEmpty) {
    writeFile(log_, frame(payload(kRecA)));
    fs::create_directory(crash_);
    writeFile(crash_ / "cxrsplit.dat", "l:0 o:-5");
    Outcome r = split();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dat(), "");
    EXPECT_FALSE(fs::exists(crash_ / kFileA));

    r = split();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage("Datfile " + (crash_ / "cxrsplit.dat").string() + " is not valid, delete and try again"));
}

// ---- a damaged frame in the middle of the log ---------------------------

// The line every run prints while the frame at `at` is damaged.
std::string damagedLine(std::size_t at) {
    return "cxrsplit: stopped at the frame at offset " + std::to_string(at) +
           ": malformed frame header or read error (error 8)\n";
}

// Headers that are not valid: a wrong tag, a length over 512.
std::vector<std::pair<const char *, Bytes>> damagedFrames() {
    return {{"wrong tag", frame(payload(kRecB), 1, 0x2317)},
            {"length over 512", frame(payload(kRecB), 1).replace(8, 4, Bytes("\x01\x02\0\0", 4))}};
}

TEST_F(CxrsplitTest, DamagedFrameStopsEveryRunWithoutFilingTheEarlierFramesAgain) {
    const Bytes a = frame(payload(kRecA)), b = frame(payload(kRecB)), c = frame(payload(kRecC));
    const std::size_t at = a.size() + b.size() + c.size();
    for (const auto &[name, bad] : damagedFrames()) {
        SCOPED_TRACE(name);
        fs::remove_all(crash_);
        writeFile(log_, a + b + c + bad + a);
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE(run);
            const Outcome r = split();
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, damagedLine(at));
            EXPECT_EQ(out(kFileA), a);  // each earlier frame exactly once
            EXPECT_EQ(out(kFileB), b);
            EXPECT_EQ(out(kFileC), c);
            EXPECT_EQ(dat(), datFor(fileSize(log_), at));
        }
        // A log that grows behind the damage still stops there.
        appendFile(log_, b);
        const Outcome r = split();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, damagedLine(at));
        EXPECT_EQ(out(kFileB), b);
        EXPECT_EQ(dat(), datFor(fileSize(log_), at));
    }
}

TEST_F(CxrsplitTest, MendedDamagedLogGoesOnWhereItStopped) {
    const Bytes a = frame(payload(kRecA)), b = frame(payload(kRecB)), c = frame(payload(kRecC));
    const Bytes bad = damagedFrames()[0].second;
    const std::size_t at = a.size() + b.size() + c.size();
    struct Case {
        const char *name;
        std::function<void()> mend;  // what the operator does to the log
        Bytes filedB;                // kFileB after the next run
    } cases[] = {
        {"cut at the damaged frame", [&] { fs::resize_file(log_, at); }, b},
        {"damaged frame cut out", [&] { writeFile(log_, a + b + c + b); }, b + b},
        {"cut at the frame, then grown", [&] { writeFile(log_, a + b + c + b + b); }, b + b + b},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(crash_);
        writeFile(log_, a + b + c + bad + b + a);
        ASSERT_EQ(split().err, damagedLine(at));
        k.mend();
        const Outcome r = split();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(out(kFileA), a);  // the frames before the damage stay filed once
        EXPECT_EQ(out(kFileC), c);
        EXPECT_EQ(out(kFileB), k.filedB);
        EXPECT_EQ(dat(), datFor(fileSize(log_), fileSize(log_)));
    }
}

TEST_F(CxrsplitTest, DamagedLogMovedAsideLetsItsSuccessorStartAtZero) {
    const Bytes a = frame(payload(kRecA)), b = frame(payload(kRecB)), c = frame(payload(kRecC));
    writeFile(log_, a + b + c + damagedFrames()[0].second);
    ASSERT_EQ(split().status, 0);
    fs::rename(log_, root_ / "damaged.log");
    writeFile(log_, b);  // the writer starts a new log
    const Outcome r = split();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(out(kFileB), b + b);
    EXPECT_EQ(out(kFileA), a);
    EXPECT_EQ(dat(), datFor(b.size(), b.size()));
}

TEST_F(CxrsplitTest, ReplacedLogWithoutValidFrameHeaderAtTheOffsetStartsAtZero) {
    // The new log's first frame ends at the recorded offset too, but it is
    // not the frame filed last: another version (or only another count).
    const Rec kRecE{{{1, 0x1000}}, {0x12345678u}, 3, 1, 3};
    const Bytes a = frame(payload(kRecA));
    const Bytes bad = damagedFrames()[0].second;
    struct Case {
        const char *name;
        Bytes first;  // as long as a
        bool byRename;
        const char *file;
        Bytes filed;  // what file holds afterwards
    };
    const Bytes a2 = frame(payload(kRecA), 2), e = frame(payload(kRecE));
    ASSERT_EQ(e.size(), a.size());
    // A count raised in place (the folding writer's way) leaves the frame
    // the one filed: the log goes on behind it, up to the damage.
    const Case cases[] = {
        {"other count, renamed over", a2, true, kFileA, a},
        {"other count, rewritten in place", a2, false, kFileA, a},
        {"other record, renamed over", e, true, "3/1.3/bin/6516-D4AC.bin", e},
        {"other record, rewritten in place", e, false, "3/1.3/bin/6516-D4AC.bin", e},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(crash_);
        writeFile(log_, a);
        ASSERT_EQ(split().status, 0);          // a filed, the offset behind it
        const Bytes next = k.first + bad + a;  // longer, no valid header at the offset
        if (k.byRename) {
            writeFile(root_ / "new.log", next);
            fs::rename(root_ / "new.log", log_);
        } else {
            writeFile(log_, next);
        }
        const Outcome r = split();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, damagedLine(a.size()));  // read again from 0, up to the damage
        EXPECT_EQ(out(k.file), k.filed);
        EXPECT_EQ(dat(), datFor(next.size(), a.size()));
    }
}

TEST_F(CxrsplitTest, KillBeforeTheDatFileMovedPastTheLastFrameFilesItOnceMore) {
    const Bytes a = frame(payload(kRecA)), b = frame(payload(kRecB)), c = frame(payload(kRecC));
    writeFile(log_, a + b + c + damagedFrames()[0].second);
    ASSERT_EQ(split().status, 0);
    // What a kill after c was appended, before the dat file moved past it,
    // leaves: the dat file still at c.
    writeFile(crash_ / "cxrsplit.dat", datFor(fileSize(log_), a.size() + b.size()));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const Outcome r = split();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, damagedLine(a.size() + b.size() + c.size()));
        EXPECT_EQ(out(kFileC), c + c);  // once more right after the kill, then never
        EXPECT_EQ(out(kFileA), a);
    }
}

TEST_F(CxrsplitTest, DatFileOfAnEarlierVersionResumesAsBefore) {
    // The dat file's format is unchanged: a crash directory left by an
    // earlier version (a dat file and no logs' states) goes on where it
    // stopped, whether its log grew or was damaged since.
    const Bytes a = frame(payload(kRecA)), b = frame(payload(kRecB));
    fs::create_directories(crash_ / "3/1.2/bin");
    writeFile(crash_ / kFileA, a);
    writeFile(crash_ / "cxrsplit.dat", datFor(a.size(), a.size()));
    writeFile(log_, a + b);
    Outcome r = split();
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(out(kFileA), a);
    EXPECT_EQ(out(kFileB), b);

    appendFile(log_, damagedFrames()[1].second);
    r = split();
    EXPECT_EQ(r.err, damagedLine(a.size() + b.size()));
    r = split();
    EXPECT_EQ(r.err, damagedLine(a.size() + b.size()));
    EXPECT_EQ(out(kFileA), a);
    EXPECT_EQ(out(kFileB), b);
}

// ---- command line -------------------------------------------------------

TEST_F(CxrsplitTest, OptionForms) {
    const Bytes a = frame(payload(kRecA));
    writeFile(log_, a);
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *dir;  // where the records must land, relative to the temp dir
    } cases[] = {
        {"log first", {"in.log", "-c", "d1"}, "d1"},
        {"option twice, last wins", {"-c", "d1", "in.log", "-c", "d2"}, "d2"},
        {"-c with more letters", {"-cxyz", "d1", "in.log"}, "d1"},
        {"directory beginning with a dash", {"-c", "-dash", "in.log"}, "-dash"},
        {"empty log argument counts as none", {"", "-c", "d1", "in.log"}, "d1"},
        {"directory named --help", {"-c", "--help", "in.log"}, "--help"},
        {"a wait, anywhere", {"--wait", "0", "in.log", "-c", "d1"}, "d1"},
        {"a wait twice, with a sign", {"-c", "d1", "--wait", "5", "in.log", "--wait", "+0"}, "d1"},
    };
    const char *const dirs[] = {"d1", "d2", "-dash", "--help"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *d : dirs) fs::remove_all(root_ / d);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(readFile(root_ / c.dir / kFileA), a);
        for (const char *d : dirs)
            if (std::string(d) != c.dir) {
                EXPECT_FALSE(fs::exists(root_ / d)) << d;
            }
    }
}

TEST_F(CxrsplitTest, StartUpFailuresPrintUsageAndExitOne) {
    writeFile(log_, frame(payload(kRecA)));
    fs::create_directory(root_ / "mode700");
    fs::permissions(root_ / "mode700", fs::perms::owner_all);
    writeFile(root_ / "plainfile", "x");
    const std::string longName(255, 'n');

    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"no argument", {}, usage("")},
        {"-c last", {"in.log", "-c"}, usage("-c requires a parameter\n")},
        {"unknown option", {"-x", "in.log"}, usage("unknown option -x")},
        {"lone dash", {"-", "-c", "crash", "in.log"}, usage("unknown option -")},
        {"second log", {"in.log", "-c", "crash", "other.log"}, usage("Only one crashlog can be read.\n")},
        {"no crash dir", {"in.log"}, usage("crashlog and crash_dir must be specified")},
        {"no log", {"-c", "crash"}, usage("crashlog and crash_dir must be specified")},
        {"empty log", {"", "-c", "crash"}, usage("crashlog and crash_dir must be specified")},
        {"empty crash dir", {"-c", "", "in.log"}, usage("crashlog and crash_dir must be specified")},
        {"crash dir lacks mode bits",
         {"-c", "mode700", "in.log"},
         usage("Error: can't open or create crash_dir mode700\n")},
        {"crash dir parent missing",
         {"-c", "nodir/crash", "in.log"},
         usage("Error: can't open or create crash_dir nodir/crash\n")},
        {"crash dir is a file",
         {"-c", "plainfile", "in.log"},
         usage("Error: can't open or create crash_dir plainfile\n")},
        {"crash log path too long",
         {"-c", "crash", longName},
         usage("Error: crashlog path is longer than 254 characters\n")},
        {"crash dir too long", {"-c", longName, "in.log"}, usage("Error: crash_dir is longer than 254 characters\n")},
        {"dat file path too long",
         {"-c", std::string(242, 'd'), "in.log"},
         usage("Error: datfile path " + std::string(242, 'd') + "/cxrsplit.dat is longer than 254 characters\n")},
        // Help and version are answered only for the sole argument.
        {"--help beside a log", {"--help", "in.log"}, usage("unknown option --")},
        {"-h beside a run's arguments", {"-c", "crash", "in.log", "-h"}, usage("unknown option -h")},
        {"--version beside a log", {"in.log", "--version"}, usage("unknown option --")},
        {"--help twice", {"--help", "--help"}, usage("unknown option --")},
        {"--help and --version", {"--version", "--help"}, usage("unknown option --")},
        {"longer word", {"--helpful"}, usage("unknown option --")},
        {"single-dash help", {"-help"}, usage("unknown option -h")},
        {"single-dash version", {"-version"}, usage("unknown option -v")},
        {"upper case", {"--HELP"}, usage("unknown option --")},
        {"-V", {"-V"}, usage("unknown option -V")},
        {"--wait last", {"-c", "crash", "in.log", "--wait"}, usage("--wait requires a parameter\n")},
        {"--wait without a number",
         {"--wait", "soon", "-c", "crash", "in.log"},
         usage("--wait: must be a whole number between 0 and 86400\n")},
        {"--wait negative", {"--wait", "-1", "-c", "crash", "in.log"}, usage("--wait: must be between 0 and 86400\n")},
        {"--wait over a day",
         {"--wait", "86401", "-c", "crash", "in.log"},
         usage("--wait: must be between 0 and 86400\n")},
        {"--wait past any number",
         {"--wait", std::string(30, '9'), "-c", "crash", "in.log"},
         usage("--wait: must be between 0 and 86400\n")},
        {"--wait=N is not a form", {"--wait=5", "-c", "crash", "in.log"}, usage("unknown option --")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.err, "");
        // Nothing written: no crash directory made, no dat file anywhere.
        EXPECT_FALSE(fs::exists(root_ / "crash"));
        EXPECT_FALSE(fs::exists(root_ / std::string(242, 'd')));
        EXPECT_FALSE(fs::exists(root_ / "mode700" / "cxrsplit.dat"));
    }
}

TEST_F(CxrsplitTest, HelpAndVersionAsTheSoleArgument) {
    const Bytes a = frame(payload(kRecA));
    writeFile(log_, a);
    // Everything in the working directory but the captured output.
    const auto listing = [this] {
        std::vector<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(root_))
            if (e.path().parent_path() != root_ / "io") names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();

    const std::string version = std::string("cxrsplit ") + CXR_VERSION + "\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, cxr::tool::helpText()},
        {{"-h"}, cxr::tool::helpText()},
        {{"--version"}, version},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(readFile(log_), a);
    }

    // The help starts with the words of the usage line that a bad command
    // line prints, in 80 columns, and names every argument and option.
    const std::string help = cxr::tool::helpText();
    const std::string line = cxr::text::wrapWords(usage(""), 80);
    EXPECT_EQ(help.substr(0, line.size()), line);
    for (const char *word : {" crashlog ", " -c crash_dir ", " --wait SECONDS ", "(0 to 86400, default 30)",
                             " -h, --help ", " --version "})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    EXPECT_EQ(help.back(), '\n');

    // A crash log named --help is reached through ./--help.
    writeFile(root_ / "--help", a);
    const Outcome r = run({"-c", "crash", "./--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(out(kFileA), a);
}

TEST_F(CxrsplitTest, InvalidDatFileIsReportedAndKept) {
    writeFile(log_, frame(payload(kRecA)));
    // The last: longer than any dat file the splitter writes, not read whole.
    for (const std::string &content : std::vector<std::string>{"", "l:12", "l:12 o:", "o:1 l:2", "garbage",
                                                               "l:0 o:0" + std::string(70 * 1024, ' ')}) {
        SCOPED_TRACE(content.substr(0, 16));
        fs::create_directories(crash_);
        writeFile(crash_ / "cxrsplit.dat", content);
        const Outcome r = split();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out,
                  usage("Datfile " + (crash_ / "cxrsplit.dat").string() + " is not valid, delete and try again"));
        EXPECT_EQ(dat(), content);
        EXPECT_FALSE(fs::exists(crash_ / kFileA));
    }
}

TEST_F(CxrsplitTest, DatFileThatCannotBeWrittenAtStartUp) {
    writeFile(log_, frame(payload(kRecA)));
    for (const char *before : {"", "l:0 o:0"}) {
        SCOPED_TRACE(before);
        fs::remove_all(crash_);
        // The new content of the dat file is written beside it first; a
        // directory in that place makes the dat file unwritable.
        fs::create_directories(crash_ / "cxrsplit.tmp");
        if (*before) writeFile(crash_ / "cxrsplit.dat", before);
        const Outcome r = split();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage("Can't write datfile " + (crash_ / "cxrsplit.dat").string() + "\n"));
        EXPECT_FALSE(fs::exists(crash_ / kFileA));
        if (*before) {
            EXPECT_EQ(dat(), before);
        }
    }
}

// ---- failures inside the split loop -------------------------------------

TEST_F(CxrsplitTest, LoopFailureStopsWithStatusZeroAndOneLineOnStderr) {
    // The first frame (session 7) is filed; the second meets the failure.
    const Bytes first = frame(payload(kRecC)), b = frame(payload(kRecB));
    const std::string at = "cxrsplit: stopped at the frame at offset " + std::to_string(first.size()) + ": ";
    struct Case {
        const char *name;
        Bytes second;
        std::function<void()> prepare;
        std::string err;
    } cases[] = {
        {"malformed header", frame(payload(kRecB), 1, 0x1111), nullptr,
         at + "malformed frame header or read error (error 8)\n"},
        {"length over 512", frame(payload(kRecB), 1).replace(8, 4, Bytes("\x01\x02\0\0", 4)), nullptr,
         at + "malformed frame header or read error (error 8)\n"},
        {"undecodable payload", frame(Bytes("\x05\x00", 2)), nullptr, at + "record does not decode (error 8)\n"},
        {"session directory is a file", b,
         [this] {
             fs::create_directories(crash_);
             writeFile(crash_ / "3", "x");
         },
         at + "can't open or create directory " + (crash_ / "3").string() + ": Not a directory\n"},
        {"per-signature log is a directory", b, [this] { fs::create_directories(crash_ / kFileB); },
         at + "can't append to " + (crash_ / kFileB).string() + ": Is a directory (error 2)\n"},
        {"version directory without every mode bit", b,
         [this] {
             fs::create_directories(crash_ / "3" / "1.2");
             fs::permissions(crash_ / "3" / "1.2", fs::perms::owner_all);
         },
         at + "can't open or create directory " + (crash_ / "3" / "1.2").string() + ": its mode lacks some of 0755\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(crash_);
        if (c.prepare) c.prepare();
        writeFile(log_, first + c.second + first);
        const Outcome r = split();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(out(kFileC), first);  // the frames behind the failure are not filed
        EXPECT_EQ(dat(), datFor(fileSize(log_), first.size()));
    }
}

TEST_F(CxrsplitTest, ComposedOutputPathTooLongEndsTheLoop) {
    // 241 characters leave room for cxrsplit.dat but not for the tree below.
    const std::string dir(241, 'd');
    writeFile(log_, frame(payload(kRecA)));
    const Outcome r = run({"-c", dir, "in.log"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("offset 0: output path " + dir + "/" + kFileA + " is longer than 254 characters"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(root_ / dir / "3"));
    EXPECT_EQ(readFile(root_ / dir / "cxrsplit.dat"), datFor(fileSize(log_), 0));
}

// ---- one writer per crash directory -----------------------------------

// Every file under crash/ with its bytes, to show that a refused run left
// the crash directory as it was.
std::vector<std::pair<std::string, Bytes>> snapshot(const fs::path &crash) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto &e : fs::recursive_directory_iterator(crash))
        files.emplace_back(fs::relative(e.path(), crash).string(), e.is_regular_file() ? readFile(e.path()) : "/");
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(CxrsplitTest, ACrashDirectoryAnotherRunHoldsIsRefusedNamingItsHolder) {
    const Bytes a = frame(payload(kRecA));
    writeFile(log_, a);
    fs::create_directory(crash_);
    std::string why;
    {
        // This process holds the lock, as a run in progress would.
        const std::optional<cxr::tree::DirectoryLock> held =
            cxr::tree::DirectoryLock::acquire(crash_.string(), cxr::split::kSplitLock, 0, why);
        ASSERT_TRUE(held) << why;
        const auto before = snapshot(crash_);
        const Outcome r = run({"--wait", "0", "-c", crash_.string(), log_.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "cxrsplit: " + crash_.string() + ": another cxrsplit (pid " + std::to_string(getpid()) +
                             ") is splitting into it; gave up after 0 s\n");
        EXPECT_EQ(snapshot(crash_), before);
    }
    // The collector's own lock is another file: a cxrsplit it runs, or one
    // beside it, is not held up by it.
    const std::optional<cxr::tree::DirectoryLock> collector =
        cxr::tree::DirectoryLock::acquire(crash_.string(), {"cxrcollect.lock", "cxrcollect", "collecting it"}, 0, why);
    ASSERT_TRUE(collector) << why;
    const Outcome r = run({"--wait", "0", "-c", crash_.string(), log_.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(out(kFileA), a);
    // Let go at the end: the lock file names no one.
    EXPECT_EQ(readFile(crash_ / "cxrsplit.lock"), "");
}

TEST_F(CxrsplitTest, ACrashLogInsideTheCrashDirectoryIsRefusedTouchingNothing) {
    const Bytes a = frame(payload(kRecA));
    writeFile(log_, a);
    ASSERT_EQ(split().status, 0);
    writeFile(crash_ / "x", a);
    fs::create_directory(root_ / "crash2");
    writeFile(root_ / "crash2" / "x", a);
    fs::create_symlink(crash_ / kFileA, root_ / "link.log");
    fs::create_symlink(crash_ / "3", root_ / "into");
    fs::create_symlink(crash_, root_ / "crash.link");

    struct Case {
        const char *name;
        std::string crash, log;
        bool refused;
    } cases[] = {
        {"its own per-signature log", "crash", std::string("crash/") + kFileA, true},
        {"spelled through ..", "crash", "./crash/../crash/x", true},
        {"an absolute path", "crash", (crash_ / "x").string(), true},
        {"the crash directory spelled otherwise", "./crash/", "crash/x", true},
        {"the crash directory through a link", "crash.link", "crash/x", true},
        {"a link to a log in it", "crash", "link.log", true},
        {"through a link to one of its folders", "crash", "into/1.2/bin/6516-D4AC.bin", true},
        {"its dat file", "crash", "crash/cxrsplit.dat", true},
        {"a sibling whose name begins the same", "crash", "crash2/x", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string &log = c.log;
        const auto before = snapshot(crash_);
        const Outcome r = run({"-c", c.crash, log});
        if (!c.refused) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "cxrsplit: " + log + ": the crash log lies inside the crash directory " + c.crash +
                             "; give one outside it\n");
        EXPECT_EQ(snapshot(crash_), before);
    }
}

// ---- on a terminal -----------------------------------------------------------

// Runs cxrsplit with its standard error on a terminal (a pseudo-terminal
// the test reads), standard output on /dev/null.
struct TerminalRun {
    int status = -1;
    std::string err;
    double seconds = 0;
};
TerminalRun runOnTerminal(const std::vector<std::string> &args) {
    TerminalRun run;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
    std::vector<char *> argv;
    std::vector<std::string> all{CXRSPLIT_BIN};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(slave, 2) < 0) _exit(126);
        close(master);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0) run.err.append(buf, static_cast<std::size_t>(n));
    close(master);
    int ws = 0;
    if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) run.status = WEXITSTATUS(ws);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return run;
}

TEST_F(CxrsplitTest, OnATerminalOnlyARunOverASecondShowsItsProgress) {
    // A short run prints on a terminal what it prints anywhere: nothing.
    const Bytes a = frame(payload(kRecA)), b = frame(payload(kRecB));
    writeFile(log_, a + b);
    TerminalRun r = runOnTerminal({"-c", crash_.string(), log_.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    // A long one shows a line drawn over itself, then a summary. How long a
    // run takes depends on the disk: the check is made only when it took
    // clearly more, or clearly less, than a second.
    Bytes many;
    for (int i = 0; i < 60000; ++i) many += i % 2 == 0 ? a : b;
    appendFile(log_, many);
    r = runOnTerminal({"-c", crash_.string(), log_.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(out(kFileA).size(), 30001 * a.size());
    if (r.seconds > 2) {
        EXPECT_NE(r.err.find("cxrsplit: 60000 frames filed in "), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        if (r.err.find("\r\033[K") != std::string::npos) {
            EXPECT_NE(r.err.find(" MB/s, "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(" s left"), std::string::npos) << r.err;
        }
    } else if (r.seconds < 0.8) {
        EXPECT_EQ(r.err, "");
    }
    std::cout << "a run of 60,000 frames took " << r.seconds << " s\n";
}

// ---- dat file text --------------------------------------------------------

TEST(DatFileText, ParsesAsScanfWouldAndFormatsBack) {
    struct Case {
        std::string_view text;
        bool valid;
        long l, o;
    } cases[] = {
        {"l:4096 o:4096", true, 4096, 4096},
        {"l:10o:4", true, 10, 4},          // the blank matches no white space too
        {"l: 10\n\to: -4", true, 10, -4},  // numbers skip leading white space
        {"l:10 o:4 trailing", true, 10, 4},
        {"l:99999999999999999999999 o:1", true, LONG_MAX, 1},  // clamped
        {"", false, 0, 0},
        {"l:10", false, 0, 0},
        {"l:10 o:", false, 0, 0},
        {"l:10 o:-", false, 0, 0},
        {" l:10 o:4", false, 0, 0},
        {"L:10 o:4", false, 0, 0},
        {"l:x o:4", false, 0, 0},
        {std::string_view("l:1\0 o:2", 8), false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text));
        long l = -7, o = -7;
        EXPECT_EQ(cxr::split::parseDat(c.text, l, o), c.valid);
        if (c.valid) {
            EXPECT_EQ(l, c.l);
            EXPECT_EQ(o, c.o);
        }
    }
    EXPECT_EQ(cxr::split::formatDat(-1, 0), "l:-1 o:0");
    long l = 0, o = 0;
    ASSERT_TRUE(cxr::split::parseDat(cxr::split::formatDat(LONG_MIN, LONG_MAX), l, o));
    EXPECT_EQ(l, LONG_MIN);
    EXPECT_EQ(o, LONG_MAX);
}

}  // namespace
