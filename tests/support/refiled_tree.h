// A crash tree whose per-signature logs change before the offset an index
// holds for them, as cxrsplit changes them: a run killed after it appended
// a batch leaves the frames and its journal, cxrindex indexes them, the
// crash log is rotated, and the next cxrsplit cuts the batch back and
// files what the new crash log holds in its place. Shared by the SQLite
// and PostgreSQL tests: the index must equal the tree.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cxr/cxrlog.h"
#include "cxr_cxx/frame_reader.h"
#include "support/index_tree.h"
#include "tree/crash_tree.h"

namespace cxr::test {

// A frame as it lies in a log.
inline std::string packedFrame(const SampleFrame &f) {
    char buf[CXRLOG_HEADER_SIZE + CXR_BUF_MAX];
    const int n = cxrlog_writetobuf(&f.buf, f.ninst, buf, sizeof buf);
    return std::string(buf, static_cast<std::size_t>(n < 0 ? 0 : n));
}

inline std::string packedFrames(const std::vector<SampleFrame> &frames) {
    std::string out;
    for (const SampleFrame &f : frames) out += packedFrame(f);
    return out;
}

// Writes bytes over the file at path, keeping its inode (as copytruncate
// and a log written anew in place do).
inline void overwrite(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The figures of every per-signature log of the tree, read frame by frame;
// a log that does not read to a clean end is a failure.
inline Buckets treeFigures(const std::string &crashDir) {
    Buckets out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(crashDir)) {
        const std::string rel = std::filesystem::relative(e.path(), crashDir).string();
        if (!e.is_regular_file() || !cxr::tree::parseLogPath(rel)) continue;
        std::string why;
        const std::unique_ptr<cxr::FrameReader> reader = cxr::openLogFile(e.path().string(), why);
        if (!reader) {
            ADD_FAILURE() << rel << ": " << why;
            continue;
        }
        cxr::Frame frame;
        cxr::Step step;
        Expected &figures = out[rel];
        while ((step = reader->next(frame)) == cxr::Step::Frame) {
            figures.count += frame.ninst;
            ++figures.frames;
        }
        EXPECT_EQ(step, cxr::Step::End) << rel << " at offset " << frame.offset;
    }
    return out;
}

// The frames of a few builds in two session types, in variant `variant`,
// each instance count raised by `more`, `copies` times over.
inline std::vector<SampleFrame> refileFrames(uint32_t variant, uint32_t more, int copies) {
    std::vector<SampleFrame> out;
    for (int c = 0; c < copies; ++c) {
        for (const auto &[build, session] : {std::pair<uint32_t, uint16_t>{1, 3}, {2, 4}}) {
            for (SampleFrame f : cxr::examples::buildFrames(build, session, 1, 2, variant)) {
                f.ninst += more;
                out.push_back(f);
            }
        }
    }
    return out;
}

// The sequence, in crash's parent folder: cxrsplit files a crash log; a
// batch is appended to the logs with its journal and the crash log grows,
// as a run killed after its appends leaves them; cxrindex; the crash log
// is rotated (written anew, shorter than before, other crashes); cxrsplit
// cuts the batch back and files the new log; cxrindex. indexArgs and
// topArgs name the index for cxrindex and cxrtop (none: the tree's own).
inline void killedSplitThenRotation(const std::string &crash, const std::vector<std::string> &indexArgs,
                                    const std::vector<std::string> &topArgs) {
    const std::string log = std::filesystem::path(crash).parent_path().string() + "/crash.log";
    const std::vector<SampleFrame> filed = refileFrames(0, 0, 3);
    const std::vector<SampleFrame> batch = refileFrames(1, 0, 1);
    // The largest frames first: in a log of frames of two sizes the offset
    // indexed falls inside a frame filed in the batch's place.
    std::vector<SampleFrame> rotated = refileFrames(2, 2, 2);
    std::stable_sort(rotated.begin(), rotated.end(),
                     [](const SampleFrame &a, const SampleFrame &b) { return a.buf.buflen > b.buf.buflen; });
    const std::string before = packedFrames(filed);
    const auto split = [&] { return runProgram({CXRSPLIT_BIN, "-c", crash, log}); };
    auto index = [&] {
        std::vector<std::string> args = indexArgs;
        args.push_back("--quiet");
        return cxrindex(crash, args);
    };

    overwrite(log, before);
    Outcome o = split();
    ASSERT_EQ(o.status, 0) << o.err;

    // The killed run: its journal first, then its appends; the dat file
    // still says where the run before it ended.
    const std::string grown = before + packedFrames(batch);
    std::string journal =
        "cxrsplit journal 1\nend l:" + std::to_string(grown.size()) + " o:" + std::to_string(grown.size()) + "\n";
    std::map<std::string, bool> named;
    for (const SampleFrame &f : batch) {
        const std::string rel = cxr::examples::treePath(f.buf);
        if (named[rel]) continue;
        named[rel] = true;
        journal += rel + " " + std::to_string(std::filesystem::file_size(crash + "/" + rel)) + "\n";
    }
    overwrite(crash + "/cxrsplit.jnl", journal);
    ASSERT_TRUE(cxr::examples::appendToTree(crash, batch));
    overwrite(log, grown);
    Buckets expected;
    add(expected, filed);
    add(expected, batch);
    ASSERT_EQ(treeFigures(crash), expected);

    o = index();
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(shown(crash, topArgs), expected);

    // The rotation, and the next split: the batch cut back, the new log's
    // frames filed in its place, more of them in each log than the batch
    // held, so that every log grows past the offset indexed.
    ASSERT_LT(packedFrames(rotated).size(), before.size());
    overwrite(log, packedFrames(rotated));
    o = split();
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_FALSE(std::filesystem::exists(crash + "/cxrsplit.jnl"));
    expected.clear();
    add(expected, filed);
    add(expected, rotated);
    const Buckets tree = treeFigures(crash);
    ASSERT_EQ(tree, expected);

    // The index equals the tree: every crash once, the cut-back ones gone.
    o = index();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("malformed frame header"), std::string::npos) << o.err;
    EXPECT_EQ(shown(crash, topArgs), tree);
    int64_t crashes = 0, shownCrashes = 0;
    for (const auto &[path, figures] : tree) crashes += figures.count;
    for (const auto &[path, figures] : shown(crash, topArgs)) shownCrashes += figures.count;
    EXPECT_EQ(shownCrashes, crashes);

    // And stays so: nothing more to file, nothing more to index.
    o = split();
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<std::string> args = indexArgs;
    o = cxrindex(crash, args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("indexed 0 frames from "), std::string::npos) << o.err;
    EXPECT_EQ(shown(crash, topArgs), tree);
}

}  // namespace cxr::test
