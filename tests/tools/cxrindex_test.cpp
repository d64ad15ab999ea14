// cxrindex and cxrtop end to end: trees written from the sample crashes,
// indexed, and read back through cxrtop's JSON, CSV and text.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cxr/cxrlog.h"
#include "db/sqlite_database.h"
#include "support/index_tree.h"
#include "support/log_test_util.h"
#include "support/record_builder.h"

namespace fs = std::filesystem;
using namespace cxr::test;
using nlohmann::json;

namespace {

// Runs cxrindex and cxrtop as separate programs on a crash tree in a temporary directory and
// checks their exit status, messages and output. A test writes frames with write, or puts raw
// bytes in a log with appendBytes and packed when it needs damage or a cut frame, and keeps its
// own tally in a local Buckets. It then runs cxrindex and compares the tally with shown, or looks
// at single rows through rows. In the runs checked here, status 0 is success, 1 a refusal and 2 an
// index made with something left out.
class CxrIndex : public ::testing::Test {
protected:
    cxr::test::TempDir dir;
    // Built from dir, so it has to stay declared after it.
    std::string crash = dir.file("crash");

    // The assertion leaves write alone, not the test that called it.
    void write(const std::vector<SampleFrame> &frames) { ASSERT_TRUE(cxr::examples::appendToTree(crash, frames)); }
    std::string at(const std::string &rel) const { return crash + "/" + rel; }
    // A caller's list replaces the default instead of adding to it, so it has to contain --json
    // itself or the output will not parse.
    std::vector<json> rows(const std::vector<std::string> &more = {"--json", "--limit", "0"}) {
        const Outcome o = cxrtopBuckets(crash, more);
        EXPECT_EQ(o.status, 0) << o.err;
        return jsonLines(o.out);
    }
};

// A frame packed as it lies in a log.
std::string packed(const SampleFrame &f) {
    // Room for the header and the largest record, the most one frame can take.
    char buf[CXRLOG_HEADER_SIZE + CXR_BUF_MAX];
    const int n = cxrlog_writetobuf(&f.buf, f.ninst, buf, sizeof buf);
    // A negative result means the frame could not be packed and gives an empty string, not a huge
    // length from the cast.
    return std::string(buf, static_cast<std::size_t>(n < 0 ? 0 : n));
}

// Wraps any bytes as a record, decodable or not, so that the frame around it is well formed. The
// payload is copied without a check and must fit the record buffer.
SampleFrame rawFrame(const std::string &payload, uint32_t ninst) {
    SampleFrame f{};
    f.buf.buflen = static_cast<uint32_t>(payload.size());
    std::copy(payload.begin(), payload.end(), f.buf.buf);
    f.ninst = ninst;
    return f;
}

void appendBytes(const std::string &path, const std::string &bytes) {
    // Append mode also creates the file, so this serves both to extend a log and to start one; the
    // folder must exist already.
    std::FILE *fp = std::fopen(path.c_str(), "ab");
    ASSERT_NE(fp, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
}

TEST_F(CxrIndex, CountsEveryFrameWrittenExactlyAndNothingTwice) {
    // 40 builds make the 480 frames expected below, 12 for each build.
    const auto frames = manyBuilds(40);
    write(frames);
    Buckets expected;
    add(expected, frames);

    Outcome o = cxrindex(crash);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("indexed 480 frames from " + std::to_string(expected.size()) + " files in "),
              std::string::npos)
        << o.err;
    EXPECT_EQ(shown(crash), expected);

    // Nothing has changed since the first run, so the counts must stay as they are. With --quiet,
    // standard error has to be completely empty.
    o = cxrindex(crash, {"--quiet"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(shown(crash), expected);
}

TEST_F(CxrIndex, ShowsTheSampleLogWithItsBreakdowns) {
    // The tree comes from cxrsplit here, so the sample log passes through all three programs
    // before its numbers are checked.
    const Outcome split = runProgram({CXRSPLIT_BIN, "-c", crash, std::string(CXR_SOURCE_DIR) + "/examples/crash.log"});
    ASSERT_EQ(split.status, 0) << split.err;
    ASSERT_EQ(cxrindex(crash).status, 0);

    const Outcome text = cxrtopBuckets(crash);
    // The first line sums up the whole selection: 20 crashes from 12 frames, since one frame can
    // stand for several crashes.
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')), "20 crashes, 12 frames, 10 buckets, 0 damaged frames");
    // The sample as the argument that gives cxrdump its frame.
    EXPECT_NE(text.out.find("   1      5  25.0%       2  3        1.2      Access violation        4116-9FF9  " +
                            crash + "/3/1.2/bin/4116-9FF9.bin@0  game.exe@0x1850\n"),
              std::string::npos)
        << text.out;

    const auto all = rows();
    ASSERT_EQ(all.size(), 10u);
    const json &top = all[0];
    // Exactly these members, in this order.
    EXPECT_EQ(top.size(), 22u);
    // Taken as raw text because the parsed object keeps its keys sorted, which loses the order the
    // program wrote.
    const std::string line = cxrtopBuckets(crash, {"--json", "--limit", "1"}).out;
    std::size_t prev = 0;
    for (const char *member :
         {"rank",      "signature",      "session_type", "session_name",   "version",    "count",
          "frames",    "share",          "code",         "code_name",      "first_seen", "last_seen",
          "platforms", "platform_names", "languages",    "language_names", "adapters",   "systems",
          "comments",  "sample",         "stack",        "damaged"}) {
        // Each search starts where the previous member was found, so a member out of order is not
        // found. After a miss the position is npos, and the members behind it fail too.
        const std::size_t at = line.find("\"" + std::string(member) + "\":", prev);
        EXPECT_NE(at, std::string::npos) << member;
        prev = at;
    }
    EXPECT_EQ(top["signature"], "4116-9FF9");
    EXPECT_EQ(top["version"], "1.2");
    EXPECT_EQ(top["count"], 5);
    EXPECT_EQ(top["frames"], 2);
    // 5 of the 20 crashes, the 25.0% of the text table.
    EXPECT_DOUBLE_EQ(top["share"].get<double>(), 0.25);
    EXPECT_EQ(top["code"], CXR_CODE_ACCESS_VIOLATION);
    // The keys are the platform numbers as strings, the values are crashes and not frames: 5
    // crashes from the 2 frames.
    EXPECT_EQ(top["platforms"], json::parse(R"({"1":5})"));
    EXPECT_EQ(top["languages"], json::parse(R"({"9":5})"));
    EXPECT_EQ(top["adapters"], json::parse(R"j([{"name":"GeForce 8800: nv4_disp.dll (6.16.0.6667)","count":5}])j"));
    EXPECT_EQ(top["systems"], json::parse(R"([{"name":"Windows XP SP2","count":5}])"));
    EXPECT_EQ(
        top["sample"],
        json({{"file", "3/1.2/bin/4116-9FF9.bin"}, {"offset", 0}, {"argument", crash + "/3/1.2/bin/4116-9FF9.bin@0"}}));
    // 6224 is 0x1850, the offset the text table shows behind game.exe.
    EXPECT_EQ(top["stack"][0], json::parse(R"({"module":"game.exe","crc":439041101,"offset":6224})"));
    EXPECT_TRUE(
        std::regex_match(top["first_seen"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    // Ties rank by signature text, then session type, then version.
    EXPECT_EQ(all[1]["signature"], "C175-211E");
    EXPECT_EQ(all[4]["signature"], "0000-0000");
    // Rows 4 and 5 have session types 3 and 5, the second step of the tie order.
    EXPECT_EQ(all[4]["session_type"], 3);
    EXPECT_EQ(all[5]["session_type"], 5);
    // A crash without a stack gives an empty array, not null or a missing member.
    EXPECT_EQ(all[4]["stack"], json::array());
    // Comments, and a stack entry outside any module.
    const json &assertion = all[1];
    EXPECT_EQ(assertion["comments"], json::parse(R"(["reproduced with the beta physics settings"])"));
    EXPECT_EQ(assertion["code_name"], "assertion failure");
    const json &physics = all[3];
    // Without a module the offset holds the whole address. 2157974068 is 0x80A01234, more than a
    // signed 32-bit integer can hold, so it must come through unsigned.
    EXPECT_EQ(physics["stack"][4], json::parse(R"({"module":null,"crc":null,"offset":2157974068})"));
}

TEST_F(CxrIndex, PassesOverTheLockFilesBesideTheTree) {
    const Outcome split = runProgram({CXRSPLIT_BIN, "-c", crash, std::string(CXR_SOURCE_DIR) + "/examples/crash.log"});
    ASSERT_EQ(split.status, 0) << split.err;
    // As a running cxrsplit and cxrcollect leave them: each names its holder.
    for (const char *lock : {"cxrsplit.lock", "cxrcollect.lock"}) std::ofstream(at(lock)) << getpid() << "\n";
    const Outcome o = cxrindex(crash);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find(".lock"), std::string::npos) << o.err;
    const Outcome text = cxrtopBuckets(crash);
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')), "20 crashes, 12 frames, 10 buckets, 0 damaged frames");
}

TEST_F(CxrIndex, SelectsBySessionAndVersionAndLimits) {
    const Outcome split = runProgram({CXRSPLIT_BIN, "-c", crash, std::string(CXR_SOURCE_DIR) + "/examples/crash.log"});
    ASSERT_EQ(split.status, 0);
    ASSERT_EQ(cxrindex(crash).status, 0);
    // header is the expected first line of the text. A session or version changes its sums, while
    // --limit 3 leaves them at all 20 crashes and 10 buckets and merely cuts the rows.
    struct Case {
        std::vector<std::string> args;
        std::size_t rows;
        int64_t firstCount;
        const char *header;
    } cases[] = {
        {{"--session", "5"}, 5, 5, "10 crashes, 5 frames, 5 buckets, 0 damaged frames"},
        {{"--version", "1.2"}, 5, 5, "10 crashes, 7 frames, 5 buckets, 0 damaged frames"},
        {{"--limit", "3"}, 3, 5, "20 crashes, 12 frames, 10 buckets, 0 damaged frames"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        const Outcome text = cxrtopBuckets(crash, args);
        EXPECT_EQ(text.out.substr(0, text.out.find('\n')), c.header);
        // Added after the text run, which needs the same selection without JSON.
        args.insert(args.end(), {"--json"});
        const auto got = rows(args);
        ASSERT_EQ(got.size(), c.rows) << c.args[0];
        if (!got.empty()) {
            EXPECT_EQ(got[0]["count"], c.firstCount);
        }
        double share = 0;
        for (const json &r : got) share += r["share"].get<double>();
        // Shares are taken of the selected crashes, so the five rows of session 5 add up to 1
        // although they hold 10 of the 20 crashes. Under --limit the rows cut off take their
        // shares with them, so the sum is not checked.
        if (c.args[0] != "--limit" && !got.empty()) {
            EXPECT_NEAR(share, 1.0, 1e-9);
        }
    }
    // A selection that matches no crash is a failure that says what the
    // index holds, with every grouping and output.
    for (const std::vector<std::string> &none : {std::vector<std::string>{"--session", "3", "--version", "2.0"},
                                                 {"--session", "9"},
                                                 {"--version", "9.9", "--json"},
                                                 {"--source", "elsewhere", "--csv"},
                                                 {"--source", "elsewhere", "--limit", "0"}}) {
        // Both groupings have to refuse in the same way, with nothing on standard output that a
        // script could take for an empty result.
        for (const bool byBucket : {true, false}) {
            const Outcome o = byBucket ? cxrtopBuckets(crash, none) : cxrtop(crash, none);
            EXPECT_EQ(o.status, 1) << none[1];
            EXPECT_EQ(o.out, "") << none[1];
            EXPECT_EQ(o.err.rfind("cxrtop: no crash in the index matches ", 0), 0u) << o.err;
            EXPECT_NE(o.err.find("; session types 3, 5; versions 1.2, 2.0\n"), std::string::npos) << o.err;
        }
    }
    // Arguments that are malformed or contradict each other, unlike --session 9 above, which is
    // well formed but matches nothing. Each entry needs two words, because the failure message
    // prints the second.
    for (const std::vector<std::string> &bad : {std::vector<std::string>{"--version", "1"},
                                                {"--version", "1.2.3"},
                                                {"--version", "x.1"},
                                                {"--limit", "-1"},
                                                {"--json", "--csv"},
                                                {"--session", "70000"}}) {
        EXPECT_EQ(cxrtopBuckets(crash, bad).status, 1) << bad[0] << " " << bad[1];
    }
}

TEST_F(CxrIndex, ReadsOnlyNewFramesAndIndexesReplacedOrShortenedFilesAgain) {
    const auto first = cxr::examples::buildFrames(1, 3, 1, 2);
    write(first);
    Buckets expected;
    add(expected, first);
    ASSERT_EQ(cxrindex(crash).status, 0);

    // Appended frames: only they are read.
    write(first);
    // The same frames a second time, so every file's count and frames double in the tally.
    add(expected, first);
    Outcome o = cxrindex(crash);
    EXPECT_NE(o.err.find("indexed 12 frames from "), std::string::npos) << o.err;
    EXPECT_EQ(shown(crash), expected);

    // A replaced file (another inode) counts only its new content; a file
    // cut shorter than what was indexed is indexed again from its start.
    const std::string replaced = cxr::examples::treePath(first[0].buf);
    const std::string shortened = cxr::examples::treePath(first[1].buf);
    // The two changes below must hit different files, or the second would undo the first.
    ASSERT_NE(replaced, shortened);
    fs::remove(at(replaced));
    appendBytes(at(replaced), packed(first[0]));
    // Leaves exactly the first frame, so the file ends on a frame boundary and holds less than was
    // indexed.
    fs::resize_file(at(shortened), packed(first[1]).size());
    // Assigned and not added, because the old counts of both files have to disappear from the
    // index.
    expected[replaced] = {first[0].ninst, 1};
    expected[shortened] = {first[1].ninst, 1};
    o = cxrindex(crash);
    EXPECT_EQ(o.status, 0) << o.err;
    // One frame from each of the two changed files; the untouched files contribute nothing to the
    // message.
    EXPECT_NE(o.err.find("indexed 2 frames from 2 files"), std::string::npos) << o.err;
    EXPECT_EQ(shown(crash), expected);

    // A last frame cut short waits until it is whole.
    const std::string frame = packed(first[1]);
    // A tail of 20 bytes is no damage: the status stays 0 and the counts do not move.
    appendBytes(at(shortened), frame.substr(0, 20));
    o = cxrindex(crash);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(shown(crash), expected);
    // Completes the same frame, which must now be read from its beginning and counted once.
    appendBytes(at(shortened), frame.substr(20));
    expected[shortened].count += first[1].ninst;
    ++expected[shortened].frames;
    EXPECT_EQ(cxrindex(crash).status, 0);
    EXPECT_EQ(shown(crash), expected);
}

TEST_F(CxrIndex, ReportsDamageSkipsItAndIndexesTheRest) {
    const auto good = cxr::examples::buildFrames(1, 3, 1, 2);
    write(good);
    // One log: a frame, one whose record does not decode, a frame, then
    // no valid frame header, then a frame that waits behind it.
    const std::string damaged = "3/1.2/bin/0BAD-0001.bin";
    // The second frame has a good header around three bytes that are no record. Its length is
    // known, so reading can go on behind it, which a bad header does not allow.
    const std::string a = packed(good[0]), undecodable = packed(rawFrame("abc", 7));
    appendBytes(at(damaged), a + undecodable + a + std::string(12, 'x') + a);
    // The offsets follow from the pieces written above. If a took 100 bytes and undecodable 20,
    // the bad record would start at 100 and the bad header at 220.
    const long badRecordAt = static_cast<long>(a.size());
    const long badHeaderAt = static_cast<long>(2 * a.size() + undecodable.size());
    // A log and a folder that cannot be read: links to themselves, which
    // are symbolic links first of all, never followed.
    fs::create_symlink("FFFF-FFFF.bin", at("3/1.2/bin/FFFF-FFFF.bin"));
    fs::create_directories(at("4"));
    // The version folder 4/1.0 is a link to itself, so following it would end in an error and not
    // in a folder.
    fs::create_symlink("1.0", at("4/1.0"));

    // The second pass finds nothing changed. The bad record was passed over in the first run and
    // need not be reported again, while the bad header and the links stand in the way in both.
    for (int pass = 0; pass < 2; ++pass) {
        const Outcome o = cxrindex(crash);
        EXPECT_EQ(o.status, 2) << o.err;
        if (pass == 0) {
            EXPECT_NE(o.err.find("cxrindex: " + damaged + ": frame at offset " + std::to_string(badRecordAt) +
                                 ": record does not decode"),
                      std::string::npos)
                << o.err;
        }
        EXPECT_NE(
            o.err.find("cxrindex: " + damaged + ": malformed frame header at offset " + std::to_string(badHeaderAt)),
            std::string::npos)
            << o.err;
        EXPECT_NE(o.err.find("cxrindex: 3/1.2/bin/FFFF-FFFF.bin: a symbolic link, not followed"), std::string::npos)
            << o.err;
        EXPECT_NE(o.err.find("cxrindex: 4/1.0: a symbolic link, not followed"), std::string::npos) << o.err;

        Buckets expected;
        add(expected, good);
        // The two copies of a in front of the garbage count. The frame behind it does not, nor do
        // the 7 crashes claimed by the frame that does not decode.
        expected[damaged] = {2 * int64_t{good[0].ninst}, 2};
        EXPECT_EQ(shown(crash), expected);
        const Outcome text = cxrtopBuckets(crash, {"--limit", "0"});
        // The frame that does not decode and the file stuck at its header.
        EXPECT_NE(text.out.find(", 2 damaged frames\n"), std::string::npos) << text.out;
    }
}

// A log damaged mid-file: its indexing stops at the bad header, cxrtop
// shows where and why (and counts it among the damaged frames) until the
// file is mended and indexed again, whichever way it is mended.
TEST_F(CxrIndex, StuckFileIsShownUntilItIsMended) {
    const auto good = cxr::examples::buildFrames(1, 3, 1, 2);
    const std::string log = "3/1.2/bin/0BAD-0001.bin";
    const std::string a = packed(good[0]), b = packed(good[1]);
    const std::string garbage(12, 'x');
    // The three cases differ in what the next run finds: the same file with good bytes after the
    // stop, a new file at the same path, or a file that ends exactly where reading stopped.
    struct Case {
        const char *name;
        std::string contents;  // the mended file
        bool newFile;          // written as a new file rather than over the old one
        int64_t frames;        // the log's frames once mended
    } cases[] = {
        {"rewritten in place", a + b, false, 2},
        {"replaced", a + b, true, 2},
        {"cut back to the damage", a, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A tree for each case, so that no index or mended log carries over.
        cxr::test::TempDir treeDir;
        const std::string tree = treeDir.file("crash");
        ASSERT_TRUE(cxr::examples::appendToTree(tree, good));
        const std::string path = tree + "/" + log;
        // b lies behind the garbage and is not reached until the file is mended.
        appendBytes(path, a + garbage + b);
        // Reading stops behind the first frame, so the offset is the size of a.
        const std::string stuckAt = std::to_string(a.size());

        const Outcome index = cxrindex(tree);
        EXPECT_EQ(index.status, 2) << index.err;
        EXPECT_NE(index.err.find(log + ": malformed frame header at offset " + stuckAt), std::string::npos)
            << index.err;

        for (const bool byBucket : {true, false}) {
            auto top = [&](std::vector<std::string> args) {
                return byBucket ? cxrtopBuckets(tree, args) : cxrtop(tree, args);
            };
            const Outcome text = top({"--limit", "0"});
            EXPECT_EQ(text.status, 0) << text.err;
            EXPECT_NE(text.out.find(", 1 damaged frames\n"), std::string::npos) << text.out;
            EXPECT_NE(text.out.find("\n1 file stopped short of the end; the rest waits for the next run:\n"),
                      std::string::npos)
                << text.out;
            EXPECT_NE(text.out.find("  " + log + "  offset " + stuckAt + ": malformed frame header\n"),
                      std::string::npos)
                << text.out;

            const Outcome plain = top({"--json", "--limit", "0"});
            EXPECT_EQ(plain.status, 0) << plain.err;
            // Without --with-stuck every line is a row, so a reader that expects rows does not
            // meet an object of another shape.
            for (const json &row : jsonLines(plain.out)) EXPECT_TRUE(row.contains("rank")) << row.dump();
            const Outcome with = top({"--json", "--with-stuck", "--limit", "0"});
            EXPECT_EQ(with.status, 0) << with.err;
            const auto lines = jsonLines(with.out);
            // The rows stay the same in number, and the stuck files follow as one more line at the
            // end.
            ASSERT_EQ(lines.size(), jsonLines(plain.out).size() + 1);
            const json &last = lines.back();
            ASSERT_EQ(last.size(), 1u) << last.dump();
            ASSERT_EQ(last["stuck"].size(), 1u) << last.dump();
            const json &stuck = last["stuck"][0];
            EXPECT_EQ(stuck["path"], log);
            EXPECT_EQ(stuck["offset"], static_cast<int64_t>(a.size()));
            EXPECT_EQ(stuck["reason"], "malformed frame header");
            EXPECT_FALSE(stuck["source"].get<std::string>().empty()) << stuck.dump();
            // Ties the two outputs together: the text names the same source in front of the path
            // as the JSON does.
            EXPECT_NE(text.out.find("  " + stuck["source"].get<std::string>() + "  " + log), std::string::npos)
                << text.out;
            EXPECT_EQ(top({"--csv", "--limit", "0"}).out.find(log + ","), std::string::npos);
        }
        // Running again without a change finds the same stop.
        EXPECT_EQ(cxrindex(tree, {"--quiet"}).status, 2);
        EXPECT_NE(cxrtopBuckets(tree).out.find("  offset " + stuckAt + ": malformed frame header\n"),
                  std::string::npos);

        // Removing the file first makes the stream below create a new one. Otherwise trunc empties
        // the existing file and writes into it.
        if (c.newFile) fs::remove(path);
        {
            // The block ends the stream's life and so writes out its buffer before cxrindex reads
            // the file.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << c.contents;
        }
        const Outcome mended = cxrindex(tree);
        EXPECT_EQ(mended.status, 0) << mended.err;
        Buckets expected;
        add(expected, good);
        // Uses the crashes of good[0] for both frames, so it relies on good[0] and good[1]
        // standing for the same number of crashes. The first frame was indexed before the mending
        // and must still count once.
        expected[log] = {c.frames * int64_t{good[0].ninst}, c.frames};
        EXPECT_EQ(shown(tree), expected);
        const Outcome text = cxrtopBuckets(tree);
        EXPECT_NE(text.out.find(", 0 damaged frames\n"), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find("stopped short"), std::string::npos) << text.out;
        const auto lines = jsonLines(cxrtopBuckets(tree, {"--json", "--with-stuck"}).out);
        ASSERT_FALSE(lines.empty());
        // The line is there even when nothing is stuck, so a reader can tell an empty list from
        // output made without the option.
        EXPECT_EQ(lines.back(), json::parse(R"({"stuck":[]})"));
    }
}

// Under the text table the stuck files are capped, the rest counted; the
// JSON lists every one. --with-stuck belongs to --json.
TEST_F(CxrIndex, StuckFilesBeyondTheFirstAreCounted) {
    const auto good = cxr::examples::buildFrames(1, 3, 1, 2);
    write(good);
    const std::string a = packed(good[0]);
    // Three more than the 20 the text lists, so that the line counting the rest appears.
    constexpr int kStuck = 23;
    for (int i = 0; i < kStuck; ++i) {
        char name[64];
        // The number is in hexadecimal: the 20th file, i = 19, is 0BAD-0013, and the first one
        // left out, i = 20, is 0BAD-0014.
        std::snprintf(name, sizeof name, "3/1.2/bin/0BAD-%04X.bin", i);
        appendBytes(at(name), a + std::string(12, 'x'));
    }
    EXPECT_EQ(cxrindex(crash, {"--quiet"}).status, 2);
    const Outcome text = cxrtopBuckets(crash, {"--limit", "0"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(", 23 damaged frames\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\n23 files stopped short of the end;"), std::string::npos) << text.out;
    const std::size_t listed = text.out.find("stopped short");
    ASSERT_NE(listed, std::string::npos);
    const std::string list = text.out.substr(listed);
    // 20 files, the heading and the closing line with the rest. The text starts in the middle of
    // the heading, whose newline is still counted.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 20 + 2) << list;
    EXPECT_NE(list.find("0BAD-0013.bin"), std::string::npos) << list;  // the 20th, by path
    EXPECT_EQ(list.find("0BAD-0014.bin"), std::string::npos) << list;
    EXPECT_TRUE(list.ends_with("  ... and 3 more\n")) << list;

    const auto lines = jsonLines(cxrtopBuckets(crash, {"--json", "--with-stuck", "--limit", "1"}).out);
    // One row and the line of stuck files: --limit 1 cuts the rows but not the list, which still
    // holds all 23.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.back()["stuck"].size(), static_cast<std::size_t>(kStuck));
    for (const std::vector<std::string> &bad : {std::vector<std::string>{"--with-stuck"}, {"--csv", "--with-stuck"}})
        EXPECT_EQ(cxrtopBuckets(crash, bad).status, 1) << bad.back();
}

TEST_F(CxrIndex, AnIndexOfTheFirstSchemaIsBroughtUpToDateByTheNextRun) {
    // The upgrade reads every file again, as last seen by the run that
    // does it: both runs record one time.
    write(cxr::examples::buildFrames(1, 3, 1, 2));
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--seen-at", "2026-11-10"}).status, 0);
    const std::string before = cxrtopBuckets(crash, {"--json", "--limit", "0"}).out;
    ASSERT_FALSE(before.empty());
    {
        // As the first schema left it: no stop columns, no mark of
        // unsymbolized titles, no sources table.
        auto db = cxr::db::openSqlite(crash + "/cxrindex.db", cxr::db::OpenMode::Existing);
        db->exec("ALTER TABLE files DROP COLUMN stop_offset");
        db->exec("ALTER TABLE files DROP COLUMN stop_reason");
        db->exec("ALTER TABLE buckets DROP COLUMN title_unsymbolized");
        db->exec("DROP TABLE sources");
        db->exec("UPDATE meta SET value = '1' WHERE name = 'schema_version'");
    }
    const Outcome reader = cxrtopBuckets(crash);
    EXPECT_EQ(reader.status, 1);
    EXPECT_NE(reader.err.find("made by an earlier version of the index; run cxrindex once"), std::string::npos)
        << reader.err;
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--seen-at", "2026-11-10"}).status, 0);
    EXPECT_EQ(cxrtopBuckets(crash, {"--json", "--limit", "0"}).out, before);
    EXPECT_EQ(cxrindex(crash, {"--quiet"}).status, 0);  // once is enough
}

TEST_F(CxrIndex, AnIndexWithoutTailsReadsEveryFileAgainOnceKeepingItsFigures) {
    write(cxr::examples::buildFrames(1, 3, 1, 2));
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--seen-at", "2026-11-10"}).status, 0);
    write(cxr::examples::buildFrames(1, 3, 1, 2, 1));
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--seen-at", "2026-11-11"}).status, 0);
    // The figures, and the crashes of the second day alone; a file read
    // again was last seen by the run that read it.
    const auto figures = [&](const std::vector<std::string> &view) {
        static const std::regex lastSeen(R"("last_seen":"[^"]*")");
        return std::regex_replace(cxrtop(crash, view).out, lastSeen, "\"last_seen\":\"\"");
    };
    const std::vector<std::string> views[] = {
        {"--group", "signature", "--json", "--limit", "0"},
        {"--json", "--limit", "0", "--since", "2026-11-11", "--until", "2026-11-12"}};
    std::vector<std::string> before;
    for (const auto &view : views) before.push_back(figures(view));
    ASSERT_FALSE(before[0].empty());
    ASSERT_FALSE(before[1].empty());
    {
        // As schema version 4 left it: no tails.
        auto db = cxr::db::openSqlite(crash + "/cxrindex.db", cxr::db::OpenMode::Existing);
        db->exec("DROP TABLE file_tails");
        db->exec("UPDATE meta SET value = '4' WHERE name = 'schema_version'");
    }
    EXPECT_EQ(cxrtopBuckets(crash).status, 1);
    const Outcome o = cxrindex(crash, {"--seen-at", "2026-11-12"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("indexed 24 frames from "), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("changed before"), std::string::npos) << o.err;
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(figures(views[i]), before[i]);
    const Outcome again = cxrindex(crash);
    EXPECT_NE(again.err.find("indexed 0 frames from 0 files"), std::string::npos) << again.err;
}

TEST_F(CxrIndex, AnIndexOfTheHistoryByDayAloneIsMadeAgainWithItsCounts) {
    write(cxr::examples::buildFrames(1, 3, 1, 2));
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--seen-at", "2026-11-10"}).status, 0);
    write(cxr::examples::buildFrames(1, 3, 1, 2, 1));
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--seen-at", "2026-11-11"}).status, 0);
    const std::vector<std::string> views[] = {
        {"--json", "--limit", "0", "--since", "2026-11-11", "--until", "2026-11-12"},
        {"--json", "--limit", "0", "--since", "2026-11-10", "--until", "2026-11-12", "--group", "signature"}};
    std::vector<std::string> before;
    for (const auto &view : views) before.push_back(cxrtop(crash, view).out);
    ASSERT_NE(before[0].find("\"count\":"), std::string::npos) << before[0];
    const auto indexes = [&] {
        auto db = cxr::db::openSqlite(crash + "/cxrindex.db", cxr::db::OpenMode::Existing);
        auto st = db->prepare(
            "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'file_days' AND sql IS NOT NULL");
        std::vector<std::string> names;
        while (st->step()) names.push_back(st->text(0));
        return names;
    };
    {
        // As schema version 6 left it: the history indexed by day alone.
        auto db = cxr::db::openSqlite(crash + "/cxrindex.db", cxr::db::OpenMode::Existing);
        db->exec("DROP INDEX file_days_sums");
        db->exec("CREATE INDEX file_days_day ON file_days (day, file_id)");
        db->exec("UPDATE meta SET value = '6' WHERE name = 'schema_version'");
    }
    EXPECT_EQ(cxrtopBuckets(crash).status, 1);
    const Outcome o = cxrindex(crash, {"--seen-at", "2026-11-12"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("indexed 0 frames from 0 files"), std::string::npos) << o.err;
    EXPECT_EQ(indexes(), std::vector<std::string>{"file_days_sums"});
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(cxrtop(crash, views[i]).out, before[i]);
}

TEST_F(CxrIndex, RefusesADatabaseItDoesNotKnowAndChangesNothing) {
    write(cxr::examples::buildFrames(1, 3, 1, 2));
    const std::string db = dir.file("other.db");
    struct Case {
        const char *what;
        // Makes the database file for the case; the loop has removed the one before it.
        std::function<void()> make;
        const char *message;
    } cases[] = {
        {"text file", [&] { appendBytes(db, std::string(5000, 'z')); }, "not a crash index"},
        {"other SQLite database",
         [&] { cxr::db::openSqlite(db, cxr::db::OpenMode::Create)->exec("CREATE TABLE t (x TEXT)"); },
         "not a crash index"},
        {"newer index",
         [&] {
             // A complete index with nothing but its version raised, so the number alone has to
             // cause the refusal.
             ASSERT_EQ(cxrindex(crash, {"--quiet", "--db", db}).status, 0);
             cxr::db::openSqlite(db, cxr::db::OpenMode::Existing)
                 ->exec("UPDATE meta SET value = '99' WHERE name = 'schema_version'");
         },
         "made by a newer version"},
    };
    for (const Case &c : cases) {
        // Without this the next case would open the file left by the previous one.
        fs::remove(db);
        c.make();
        // The bytes are compared after each program, because a refusal that had already written to
        // the file would still give the right message.
        const std::string before = slurp(db);
        for (bool top : {false, true}) {
            const Outcome o = top ? cxrtopBuckets(crash, {"--db", db}) : cxrindex(crash, {"--db", db});
            EXPECT_EQ(o.status, 1) << c.what;
            EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << ": " << o.err;
            EXPECT_EQ(slurp(db), before) << c.what;
        }
    }
    // No index at all: cxrtop says what to run.
    const Outcome o = cxrtopBuckets(crash);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("run cxrindex"), std::string::npos) << o.err;
    // The runs above all named another database, so there is no index in the tree, and asking
    // cxrtop for one must not create it.
    EXPECT_FALSE(fs::exists(at("cxrindex.db")));
}

TEST_F(CxrIndex, SecondIndexerWaitsBoundedThenExitsOne) {
    write(manyBuilds(5));
    ASSERT_EQ(cxrindex(crash).status, 0);
    const std::string db = at("cxrindex.db");
    // A descriptor opened for reading is enough, as flock does not depend on the open mode.
    const int fd = open(db.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);  // as a running indexer holds it
    // New frames, so that the waiting run has something it would index if it did not respect the
    // lock.
    write(manyBuilds(5));
    const auto start = std::chrono::steady_clock::now();
    Outcome o = cxrindex(crash, {"--wait", "1"});
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("another cxrindex is indexing into it; gave up after 1 s"), std::string::npos) << o.err;
    // Just the lower bound is checked: it must have waited the full second, while a slow machine
    // may take longer.
    EXPECT_GE(waited, std::chrono::seconds(1));
    // Closing the descriptor releases the lock, so the next run gets in at once.
    close(fd);

    o = cxrindex(crash, {"--wait", "1"});
    EXPECT_EQ(o.status, 0) << o.err;
    Buckets expected;
    // Added twice because the same five builds were written twice. The run that gave up must not
    // have marked the second batch as read.
    add(expected, manyBuilds(5));
    add(expected, manyBuilds(5));
    EXPECT_EQ(shown(crash), expected);
}

// RFC 4180 records: fields split at commas outside quotes, "" inside
// quotes is a quote, records end with CRLF outside quotes.
std::vector<std::vector<std::string>> parseCsv(const std::string &text, bool &ok) {
    // Starts with one record of one empty field, and each CRLF opens another. A well-formed text
    // therefore ends with such a blank record, which is dropped at the end.
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    ok = true;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Looked up anew for each character, because adding a field or a record can move the
        // vectors' contents.
        std::string &field = records.back().back();
        if (quoted) {
            // Inside quotes a pair gives one quote and skips the second, so the field "a ""b"""
            // reads as a "b". A single quote ends the quoted part.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            // An opening quote has to be the first character of its field.
            if (!field.empty()) ok = false;
            quoted = true;
        } else if (c == ',') {
            records.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            records.emplace_back(1);
            ++i;
        } else if (c == '\r' || c == '\n') {
            // A lone CR or LF is accepted inside quotes and nowhere else.
            ok = false;
        } else {
            field += c;
        }
    }
    // Either a quote was left open or the text did not end with CRLF. For a,b and CRLF the last
    // record is a single empty field; without the CRLF it is still a and b.
    if (quoted || records.back() != std::vector<std::string>(1)) ok = false;
    records.pop_back();
    return records;
}

TEST_F(CxrIndex, HostileRecordTextsKeepJsonAndCsvValid) {
    // Each text goes into every place of a record that takes one, so each output has to escape it
    // in several columns.
    const char *hostile[] = {
        "quote \" comma , semicolon ; pipe |",     "line\nbreak\r\nand \"quoted, text\"",
        "control \x01\x02\x1b[31m\x7f bytes\ttab", "invalid UTF-8 \xff\xfe \xc3 \xe2\x82 end",
        "<script>alert(1)</script> \\ backslash",
    };
    std::vector<SampleFrame> frames;
    // Raised before use, so the five records carry codes 0xC0000006 to 0xC000000A and, through
    // code % 16, stack offsets 0x16 to 0x1A. Different crashes stay in separate buckets, one for
    // each text.
    uint32_t code = 0xC0000005u;
    for (const char *text : hostile) {
        cxr::test::RecordBuilder b;
        ++code;
        b.code(code).flags(0, 0x401000).module(0x1234, text).stack(1, 0x10 + code % 16);
        const std::string desc = std::string(text) + "@@##" + text + "," + text + ",1,2|" + text + ";" + text;
        b.sysDesc(desc.c_str()).app(7, 1, 2, 3, 4).comment(text).comment(text);
        SampleFrame f{};
        ASSERT_NE(cxr_writeOutputStream(b.get(), &f.buf), RESULT_INVALID);
        f.ninst = 2;
        frames.push_back(f);
    }
    write(frames);
    ASSERT_EQ(cxrindex(crash).status, 0);

    const Outcome j = cxrtopBuckets(crash, {"--json"});
    ASSERT_EQ(j.status, 0);
    std::size_t lines = 0, start = 0, withAdapters = 0;
    // Splits at raw newlines, so a line break that was not escaped would cut an object in two and
    // fail the parse.
    for (std::size_t nl; (nl = j.out.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
        const std::string line = j.out.substr(start, nl - start);
        ASSERT_TRUE(json::accept(line)) << line;
        const json row = json::parse(line);
        EXPECT_EQ(row.size(), 22u);
        EXPECT_EQ(row["comments"].size(), 2u);
        withAdapters += row["adapters"].empty() ? 0 : 1;
        EXPECT_EQ(row["systems"].size(), 1u);
    }
    EXPECT_EQ(lines, std::size(hostile));
    // The first two of the five texts contain a comma, which leaves three records with adapters.
    EXPECT_EQ(withAdapters, 3u);  // a comma in a card's name ends the card list
    EXPECT_NE(j.out.find("\\\"quoted, text\\\""), std::string::npos);
    // EF BF BD is U+FFFD in UTF-8: the bytes FF and FE are each replaced by one.
    EXPECT_NE(j.out.find("invalid UTF-8 \xef\xbf\xbd\xef\xbf\xbd"), std::string::npos);

    const Outcome c = cxrtopBuckets(crash, {"--csv"});
    bool ok = false;
    const auto records = parseCsv(c.out, ok);
    EXPECT_TRUE(ok) << c.out;
    // One record for each text and the heading. A line break that was not quoted would add records
    // or clear ok.
    ASSERT_EQ(records.size(), std::size(hostile) + 1);
    for (const auto &r : records) EXPECT_EQ(r.size(), 13u);

    // The table keeps one line per row whatever the texts hold.
    const Outcome t = cxrtopBuckets(crash);
    // Five rows and the two lines above them, so 7 newlines although one of the texts holds line
    // breaks.
    EXPECT_EQ(std::count(t.out.begin(), t.out.end(), '\n'), static_cast<long>(std::size(hostile) + 2)) << t.out;
}

TEST_F(CxrIndex, TopReadsAnIndexNamedByDbAlone) {
    write(manyBuilds(5));
    const std::string db = at("elsewhere.db");
    ASSERT_EQ(cxrindex(crash, {"--db", db}).status, 0);
    const Outcome withDir = cxrtop(crash, {"--db", db});
    const Outcome alone = runProgram({CXRTOP_BIN, "--db", db});
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(withDir.status, 0) << withDir.err;
    EXPECT_NE(alone.out.find(" crashes, "), std::string::npos) << alone.out;
    // The same rows; only the samples' arguments name their files from
    // where the crash directory was named, or relative to the tree alone.
    const auto rowsWithDir = jsonLines(cxrtop(crash, {"--db", db, "--json", "--limit", "0"}).out);
    const auto rowsAlone = jsonLines(runProgram({CXRTOP_BIN, "--db", db, "--json", "--limit", "0"}).out);
    ASSERT_EQ(rowsAlone.size(), rowsWithDir.size());
    // Without rows the loop below would check nothing and the test would still pass.
    ASSERT_FALSE(rowsAlone.empty());
    for (std::size_t i = 0; i < rowsAlone.size(); ++i) {
        json a = rowsAlone[i], w = rowsWithDir[i];
        // The form is file@offset, as in 3/1.2/bin/4116-9FF9.bin@0.
        const std::string place =
            a["sample"]["file"].get<std::string>() + "@" + std::to_string(a["sample"]["offset"].get<int64_t>());
        EXPECT_EQ(a["sample"]["argument"], place);
        EXPECT_EQ(w["sample"]["argument"], crash + "/" + place);
        // The argument is the one member allowed to differ, so it is taken out of both before the
        // rest is compared as a whole.
        a["sample"].erase("argument");
        w["sample"].erase("argument");
        EXPECT_EQ(a, w);
    }
    // Neither a crash directory nor a database: a usage error.
    const Outcome none = runProgram({CXRTOP_BIN, "--limit", "3"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("CRASH_DIR or --db is required"), std::string::npos) << none.err;
}

TEST_F(CxrIndex, ProgramsAnswerHelpAndVersion) {
    for (const char *bin : {CXRINDEX_BIN, CXRTOP_BIN}) {
        const Outcome help = runProgram({bin, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("--db"), std::string::npos);
        const Outcome version = runProgram({bin, "--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_NE(version.out.find(" 1."), std::string::npos) << version.out;
        // Without arguments both programs fail, unlike with --help, so a script that loses its
        // arguments notices.
        EXPECT_EQ(runProgram({bin}).status, 1);
    }
}

}  // namespace
