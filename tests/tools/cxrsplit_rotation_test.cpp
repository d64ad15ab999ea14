// cxrsplit over logs that operators rotate, cut back and restore: every
// frame written to a log that is split is filed exactly once, whatever
// was done to the log between two runs. Each case writes frames, runs the
// built program, changes the log the way a rotation (or an operator)
// does, runs it again on the new log and on the rotated copy, and then
// compares every frame filed in the per-signature logs with the frames
// written, as a multiset.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cxr_cxx/frame_reader.h"
#include "split/log_identity.h"
#include "support/log_frames.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Bytes = std::string;

namespace {

Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes bytes to path: over the file there, in place, or as a new file.
void writeFile(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void put32(Bytes &b, uint32_t v) { cxr::test::putLe32(b, v); }
void put16(Bytes &b, uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}

// An access violation of session 3, version 1.2, with a stack of depth
// entries in module 1 from offset base on.
Bytes record(uint32_t base, int depth) {
    Bytes b;
    for (uint32_t v : {0xC0000005u, 0u, 0x00401000u, 0u}) put32(b, v);
    put32(b, static_cast<uint32_t>(depth));
    for (int i = 0; i < depth; ++i) {
        put32(b, 1);
        put32(b, base + 0x10u * static_cast<uint32_t>(i));
    }
    put32(b, 1);  // one module
    put32(b, 0x12345678u);
    put32(b, 0);
    put32(b, 0);  // no system description
    for (uint16_t v : {3, 1, 0, 1, 2}) put16(b, v);
    put32(b, 0);  // no info items
    return b;
}

// The frames a writer writes, by their number in its stream. Frames of
// the second generation (after the rotation) have numbers from kSecond
// on: their sizes follow those of the first, so that a frame boundary
// falls where the first generation's did.
constexpr int kSecond = 1002;  // a multiple of every period of a shape
struct Shape {
    const char *name;
    std::function<Bytes(int)> frame;
    bool repeats;  // every frame the same
};
const Shape kEqualSize{
    "equal-size frames",
    [](int i) { return cxr::test::frame(1, record(0x1000u + 0x100u * static_cast<uint32_t>(i), 1)); }, false};
const Shape kMixed{"mixed sizes",
                   [](int i) {
                       return cxr::test::frame(1 + static_cast<uint32_t>(i % 2),
                                               record(0x1000u + 0x100u * static_cast<uint32_t>(i), 1 + i % 3));
                   },
                   false};
const Shape kRepeated{"repeated identical frames", [](int) { return cxr::test::frame(1, record(0x1000u, 2)); }, true};

using Multiset = std::map<Bytes, int>;

class CxrsplitRotation : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.path();
        crash_ = root_ + "/crash";
        log_ = root_ + "/app.log";
        rotated_ = root_ + "/app.log.1";
    }

    cxr::test::ProgramRun split(const std::string &log) {
        return cxr::test::runProgram({CXRSPLIT_BIN, "-c", crash_, log}, cxr::test::ProgramOptions().inDirectory(root_));
    }
    void splitOk(const std::string &log) {
        const cxr::test::ProgramRun r = split(log);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "");
    }

    // Every frame filed under the crash directory, as bytes.
    Multiset filed() const {
        Multiset frames;
        if (!fs::exists(crash_)) return frames;
        for (const auto &e : fs::recursive_directory_iterator(crash_)) {
            if (e.path().extension() != ".bin") continue;
            const Bytes bytes = readFile(e.path().string());
            cxr::FrameReader reader = cxr::FrameReader::ofBytes(bytes);
            cxr::Frame f;
            cxr::Step step;
            while ((step = reader.next(f)) == cxr::Step::Frame)
                ++frames[bytes.substr(static_cast<std::size_t>(f.offset), CXRLOG_HEADER_SIZE + f.buf.buflen)];
            EXPECT_EQ(step, cxr::Step::End) << e.path();
        }
        return frames;
    }

    static void add(Multiset &m, const Bytes &frames) {
        cxr::FrameReader reader = cxr::FrameReader::ofBytes(frames);
        cxr::Frame f;
        while (reader.next(f) == cxr::Step::Frame)
            ++m[frames.substr(static_cast<std::size_t>(f.offset), CXRLOG_HEADER_SIZE + f.buf.buflen)];
    }

    static Bytes frames(const Shape &s, int from, int count) {
        Bytes out;
        for (int i = from; i < from + count; ++i) out += s.frame(i);
        return out;
    }

    cxr::test::TempDir tmp_{"cxrsplit_rotation_test"};
    std::string root_, crash_, log_, rotated_;
};

void append(const std::string &path, const Bytes &bytes) { writeFile(path, readFile(path) + bytes); }

// Writes bytes over the file at path in place (its inode kept).
void rewriteInPlace(const std::string &path, const Bytes &bytes) { writeFile(path, bytes); }

// Puts a new file holding bytes in the place of path.
void replaceByRename(const std::string &path, const Bytes &bytes) {
    writeFile(path + ".new", bytes);
    fs::rename(path + ".new", path);
}

// ---- rotations ------------------------------------------------------------

enum class Method { CopyTruncate, RenameCreate };
enum class Regrowth { Below, To, Past };  // the new log against the offset filed

TEST_F(CxrsplitRotation, EveryFrameIsFiledOnceAcrossARotation) {
    constexpr int kFirst = 12;  // frames before the first run
    struct Case {
        Method method;
        const Shape *shape;
        Regrowth regrowth;
        bool torn;  // the first run meets a frame cut short at the end
    };
    std::vector<Case> cases;
    for (Method m : {Method::CopyTruncate, Method::RenameCreate})
        for (const Shape *s : {&kEqualSize, &kMixed})
            for (Regrowth g : {Regrowth::Below, Regrowth::To, Regrowth::Past})
                for (bool torn : {false, true}) cases.push_back({m, s, g, torn});
    // A new log that repeats every frame filed and more is a new log,
    // however alike its frames.
    for (bool torn : {false, true}) cases.push_back({Method::RenameCreate, &kRepeated, Regrowth::Past, torn});

    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method == Method::CopyTruncate ? "copytruncate" : "rename and create") + ", " +
                     c.shape->name + ", regrown " +
                     (c.regrowth == Regrowth::Below ? "below"
                      : c.regrowth == Regrowth::To  ? "to"
                                                    : "past") +
                     " the offset" + (c.torn ? ", torn tail" : ""));
        fs::remove_all(crash_);
        fs::remove(rotated_);
        Multiset expected;

        // The first generation, filed.
        const Bytes first = frames(*c.shape, 0, kFirst);
        const Bytes next = c.shape->frame(kFirst);
        const Bytes cut = next.substr(0, 20);
        writeFile(log_, first + (c.torn ? cut : Bytes()));
        add(expected, first);
        splitOk(log_);
        ASSERT_EQ(filed(), expected);

        // Frames written after that run, before the rotation: the rotated
        // copy's unfiled tail.
        Bytes late;
        if (!c.torn) late = frames(*c.shape, kFirst, 2);
        append(log_, late);
        add(expected, late);

        if (c.method == Method::CopyTruncate) {
            fs::copy_file(log_, rotated_);
            fs::resize_file(log_, 0);
        } else {
            fs::rename(log_, rotated_);
            // The writer finishes the frame it was writing in the file it
            // has open.
            if (c.torn) {
                append(rotated_, next.substr(cut.size()));
                add(expected, next);
            }
        }

        const int regrown = c.regrowth == Regrowth::Below ? kFirst - 3
                            : c.regrowth == Regrowth::To  ? kFirst
                                                          : kFirst + 3;
        Bytes second;
        // Each frame of the first generation's size, but another crash
        // (unless every frame is the same).
        for (int i = 0; i < regrown; ++i) second += c.shape->frame(c.shape->repeats ? i : kSecond + i);
        if (!c.shape->repeats) {
            ASSERT_EQ(frames(*c.shape, 0, regrown).size(), second.size());
            ASSERT_NE(frames(*c.shape, 0, regrown), second);
        }
        append(log_, second);
        add(expected, second);

        splitOk(log_);
        splitOk(rotated_);
        EXPECT_EQ(filed(), expected);
        splitOk(log_);  // nothing new
        EXPECT_EQ(filed(), expected);
    }
}

// ---- logs cut back, restored and copied -------------------------------------

TEST_F(CxrsplitRotation, LogsCutBackRestoredOrCopiedFileNothingTwice) {
    constexpr int kFrames = 100;
    const Bytes all = frames(kMixed, 0, kFrames);
    const Bytes firstSixty = frames(kMixed, 0, 60);
    const Bytes lastFrame = kMixed.frame(kFrames - 1);
    const Bytes more = frames(kMixed, 2000, 3);
    struct Case {
        const char *name;
        std::function<void(const std::string &log)> change;  // what happens to the log after it was filed
        std::vector<const char *> splits;                    // the runs then: "log" or "rotated", in order
        Bytes appended;                                      // then written to the log, and split
    };
    const Case cases[] = {
        {"cut by 7 bytes", [&](const std::string &log) { fs::resize_file(log, all.size() - 7); }, {"log", "log"}, ""},
        {"cut by its last frame",
         [&](const std::string &log) { fs::resize_file(log, all.size() - lastFrame.size()); },
         {"log", "log"},
         more},
        {"an older copy written over it",
         [&](const std::string &log) { rewriteInPlace(log, firstSixty); },
         {"log", "log"},
         more},
        {"an older copy moved over it",
         [&](const std::string &log) { replaceByRename(log, firstSixty); },
         {"log", "log"},
         more},
        {"copytruncate, the rotated copy split first",
         [&](const std::string &log) {
             append(log, more);
             fs::copy_file(log, log + ".1");
             fs::resize_file(log, 0);
             append(log, frames(kMixed, 3000, 50));
         },
         {"rotated", "log", "rotated", "log"},
         ""},
        {"rename and create, the rotated copy split first",
         [&](const std::string &log) {
             append(log, more);
             fs::rename(log, log + ".1");
             writeFile(log, frames(kMixed, 3000, 150));
         },
         {"rotated", "log", "rotated", "log"},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(crash_);
        fs::remove(rotated_);
        writeFile(log_, firstSixty);
        splitOk(log_);  // an earlier run
        append(log_, all.substr(firstSixty.size()));
        splitOk(log_);
        Multiset expected;
        add(expected, all);
        ASSERT_EQ(filed(), expected);

        c.change(log_);
        if (fs::exists(rotated_)) {
            add(expected, more);
            add(expected, readFile(log_));
        }
        for (const char *which : c.splits) {
            const cxr::test::ProgramRun r = split(std::string(which) == "log" ? log_ : rotated_);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out + r.err, "") << which;
        }
        append(log_, c.appended);
        add(expected, c.appended);
        splitOk(log_);
        EXPECT_EQ(filed(), expected);
    }
}

TEST_F(CxrsplitRotation, ALogThatCannotBeToldIsFiledAgainAndSaidSo) {
    const std::size_t one = kEqualSize.frame(0).size();
    const std::string said = "cxrsplit: " + std::string("app.log") + ": its frames up to offset " +
                             std::to_string(one) +
                             " are those filed, but not the ones after them (cut back and "
                             "grown, or rewritten?); read again from its start\n";
    struct Case {
        const char *name;
        int frames;   // written and filed
        int keptTo;   // the log cut back to so many frames
        int grownBy;  // then grown by so many others, before the next run
    } cases[] = {
        // Below the frames marked: the frames past the first cannot be
        // compared with those filed.
        {"cut back below the frames marked", 400, 10, 0},
        // Its first frames are those filed, the next ones are not: cut
        // back and grown, or rewritten with the same first crash.
        {"cut back and grown before the next run", 20, 1, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(crash_);
        const Bytes all = frames(kEqualSize, 0, c.frames);
        writeFile(log_, all);
        ASSERT_EQ(split("app.log").status, 0);
        const Bytes now = frames(kEqualSize, 0, c.keptTo) + frames(kEqualSize, 5000, c.grownBy);
        rewriteInPlace(log_, now);
        const cxr::test::ProgramRun r = split("app.log");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, said);
        Multiset expected;
        add(expected, all);
        add(expected, now);  // filed again from its start
        EXPECT_EQ(filed(), expected);
    }
}

// A log grown is known by its first frame and its last frames filed,
// read by offset; when those are all one crash repeated and the frames
// between them are not read, the log is read from its start to be sure.
TEST_F(CxrsplitRotation, ARewriteThatRepeatsTheFramesCheckedIsToldByTheFullRead) {
    const Bytes repeated = kRepeated.frame(0);
    const Bytes other = cxr::test::frame(1, record(0x2000u, 2));
    ASSERT_EQ(other.size(), repeated.size());
    ASSERT_NE(other, repeated);
    // More frames than are marked; another crash among the unmarked ones.
    Bytes all;
    for (int i = 0; i < 400; ++i) all += i == 50 ? other : repeated;
    writeFile(log_, all);
    ASSERT_EQ(split("app.log").status, 0);
    // Rewritten in place: the frames at the marks unchanged, the other
    // crash gone, one frame more.
    Bytes now;
    for (int i = 0; i < 401; ++i) now += repeated;
    rewriteInPlace(log_, now);
    const cxr::test::ProgramRun r = split("app.log");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "cxrsplit: app.log: its frames up to offset " + std::to_string(repeated.size()) +
                         " are those filed, but not the ones after them (cut back and grown, or rewritten?); read "
                         "again from its start\n");
    Multiset expected;
    add(expected, all);
    add(expected, now);  // filed again from its start
    EXPECT_EQ(filed(), expected);
}

// ---- the states file ------------------------------------------------------

TEST_F(CxrsplitRotation, StatesAheadOfTheDatFileAreCutBackToIt) {
    // What a kill between the renames of the states and of the dat file
    // leaves, once the batch's journal has undone its appends: the states
    // a batch ahead. Each frame here has a signature of its own.
    constexpr int kFrames = 10;
    for (int undoneFrom : {0, 4}) {
        SCOPED_TRACE(undoneFrom);
        fs::remove_all(crash_);
        const Bytes all = frames(kEqualSize, 0, kFrames);
        writeFile(log_, all);
        splitOk(log_);
        const Multiset before = filed();
        ASSERT_EQ(before.size(), static_cast<std::size_t>(kFrames));
        for (const auto &e : fs::recursive_directory_iterator(crash_)) {
            if (e.path().extension() != ".bin") continue;
            const Bytes f = readFile(e.path().string());
            const std::size_t at = all.find(f);
            if (at >= frames(kEqualSize, 0, undoneFrom).size()) fs::remove(e.path());
        }
        writeFile(crash_ + "/cxrsplit.dat",
                  "l:" + std::to_string(all.size()) + " o:" + std::to_string(frames(kEqualSize, 0, undoneFrom).size()));
        const cxr::test::ProgramRun r = split(log_);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(filed(), before);
    }
}

TEST_F(CxrsplitRotation, StatesFileNotWrittenByCxrsplitStopsTheRunUntouched) {
    const Bytes log = frames(kMixed, 0, 5);
    writeFile(log_, log);
    splitOk(log_);
    const Bytes datBefore = readFile(crash_ + "/cxrsplit.dat");
    append(log_, frames(kMixed, 5, 2));
    const std::string states = crash_ + "/cxrsplit.ids";
    struct Case {
        const char *name;
        std::function<void()> make;
        std::string why;
    } cases[] = {
        {"garbage", [&] { writeFile(states, "l:1 o:1"); },
         "not a state file cxrsplit wrote (line 1: no line end); delete it to go by the dat file alone"},
        {"too long", [&] { writeFile(states, Bytes(cxr::split::kLogStatesMaxBytes + 1, '\n')); },
         "not a state file cxrsplit wrote (longer than 65536 bytes, or unreadable); delete it to go by the dat file "
         "alone"},
        {"a link", [&] { fs::create_symlink(crash_ + "/cxrsplit.dat", states); }, "is a symbolic link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(states);
        c.make();
        const Multiset before = filed();
        const cxr::test::ProgramRun r = split(log_);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "cxrsplit: " + states + ": " + c.why + "\n");
        EXPECT_EQ(filed(), before);
        EXPECT_EQ(readFile(crash_ + "/cxrsplit.dat"), datBefore);
    }
    // Deleted, the dat file alone goes on where it stopped.
    fs::remove(states);
    splitOk(log_);
    Multiset expected;
    add(expected, frames(kMixed, 0, 7));
    EXPECT_EQ(filed(), expected);
}

TEST(LogStatesText, ReadsBackWhatItWritesAndNothingElse) {
    using cxr::split::LogState;
    using cxr::split::Mark;
    const std::vector<LogState> logs{
        {8, 1234, 0xfeedfacecafebeefULL, 300, 250, {{50, 1}, {200, 0xffffffffffffffffULL}, {250, 7}}},
        {0, 0, 0, 10, 0, {}},
    };
    const std::string text = cxr::split::formatLogStates(logs);
    std::vector<LogState> back;
    std::string why;
    ASSERT_TRUE(cxr::split::parseLogStates(text, back, why)) << why;
    EXPECT_EQ(back, logs);

    const std::string head = "cxrsplit logs 1\n";
    const std::string log = "log 8 1234 feedfacecafebeef 300 250 2\nmark 50 0000000000000001\n";
    struct Case {
        const char *name;
        std::string text;
    } bad[] = {
        {"empty", ""},
        {"another first line", "cxrsplit logs 2\n"},
        {"no line end", head + "log 1 2 0000000000000000 0 0 0"},
        {"marks missing", head + log},
        {"last mark not at the offset", head + log + "mark 100 0000000000000002\n"},
        {"marks out of order", head + log + "mark 40 0000000000000002\n"},
        {"mark past the offset", head + log + "mark 251 0000000000000002\n"},
        {"marks for offset 0", head + "log 1 2 0000000000000000 0 0 1\nmark 1 0000000000000000\n"},
        {"leading zero", head + "log 01 2 0000000000000000 0 0 0\n"},
        {"negative", head + "log 1 2 0000000000000000 -1 0 0\n"},
        {"upper-case digest", head + "log 1 2 000000000000000A 0 0 0\n"},
        {"too many marks", head + "log 1 2 0000000000000000 0 0 259\n"},
        {"a file twice", head + "log 1 2 0000000000000000 0 0 0\nlog 1 2 0000000000000000 0 0 0\n"},
        {"a control byte", head + "log 1 2 0000000000000000 0 0 0\t\n"},
        {"a number out of range", head + "log 1 2 0000000000000000 99999999999999999999 0 0\n"},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.name);
        std::vector<LogState> out;
        EXPECT_FALSE(cxr::split::parseLogStates(c.text, out, why));
        EXPECT_EQ(why.rfind("line ", 0), 0u) << why;
    }
    std::string many = head;
    for (int i = 1; i <= 17; ++i) many += "log 1 " + std::to_string(i) + " 0000000000000000 0 0 0\n";
    EXPECT_FALSE(cxr::split::parseLogStates(many, back, why));
    EXPECT_EQ(why, "line 18: more than 16 logs");
}

}  // namespace
