// cxrindex over a crash tree that changes other than by growing: symbolic
// links inside the tree, reported and never followed, and per-signature
// logs that vanish, still counted until --prune removes exactly their
// crashes, and that come back; folders named other than cxrsplit names
// them, never a second count; logs changed before the offset indexed (a
// killed split's batch cut back and others filed in its place), read
// again from their start.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/sqlite_database.h"
#include "support/index_tree.h"
#include "support/refiled_tree.h"

namespace fs = std::filesystem;
using namespace cxr::test;
using nlohmann::json;

namespace {

class TreeChanges : public ::testing::Test {
protected:
    cxr::test::TempDir dir;
    std::string crash = dir.file("crash");
    Buckets expected;

    void SetUp() override {
        const auto frames = manyBuilds(4);
        ASSERT_TRUE(cxr::examples::appendToTree(crash, frames));
        add(expected, frames);
        ASSERT_GE(expected.size(), 3u);
        const Outcome o = cxrindex(crash);
        ASSERT_EQ(o.status, 0) << o.err;
    }
    std::string at(const std::string &rel) const { return crash + "/" + rel; }
    // The one source's line of cxrindex --sources --json.
    json source() {
        const Outcome o = cxrindex(crash, {"--sources", "--json"});
        EXPECT_EQ(o.status, 0) << o.err;
        const auto lines = jsonLines(o.out);
        EXPECT_EQ(lines.size(), 1u) << o.out;
        return lines.empty() ? json() : lines[0];
    }
    static size_t lines(const std::string &text, const std::string &holding) {
        size_t n = 0;
        for (size_t at = text.find(holding); at != std::string::npos; at = text.find(holding, at + 1)) ++n;
        return n;
    }
};

// "<session>/<major>.<minor>/bin/<name>.bin" in its parts.
struct LogPath {
    std::string session, version, name;
    explicit LogPath(const std::string &path) {
        const size_t a = path.find('/'), b = path.find('/', a + 1), c = path.rfind('/');
        session = path.substr(0, a);
        version = path.substr(a + 1, b - a - 1);
        name = path.substr(c + 1);
    }
};

TEST_F(TreeChanges, LinksInsideTheTreeAreReportedOnceAndNeverFollowed) {
    const LogPath log(expected.begin()->first);
    const std::string versionDir = log.session + "/" + log.version;
    const std::string elsewhere = dir.file("elsewhere");
    const auto outside = manyBuilds(2, 50);
    ASSERT_TRUE(cxr::examples::appendToTree(elsewhere, outside));
    const std::string outsideVersion =
        fs::path(cxr::examples::treePath(outside[0].buf)).parent_path().parent_path().string();
    const struct Case {
        const char *what;
        std::string link, target;  // link relative to the tree
    } cases[] = {
        {"a version folder", log.session + "/99.99", log.version},
        {"a session folder", "999", log.session},
        {"a bin folder", log.session + "/98.98/bin", "../" + log.version + "/bin"},
        {"a log", versionDir + "/bin/AAAA-BBBB.bin", log.name},
        {"a log that leads nowhere", versionDir + "/bin/CCCC-DDDD.bin", "nowhere.bin"},
        {"a version folder outside the tree", log.session + "/97.97", elsewhere + "/" + outsideVersion},
    };
    for (const Case &c : cases) {
        fs::create_directories(fs::path(at(c.link)).parent_path());
        fs::create_symlink(c.target, at(c.link));
        const Outcome o = cxrindex(crash);
        EXPECT_EQ(o.status, 2) << c.what << ": " << o.err;
        EXPECT_EQ(lines(o.err, "symbolic link, not followed"), 1u) << c.what << ": " << o.err;
        EXPECT_NE(o.err.find("cxrindex: " + c.link + ": a symbolic link, not followed"), std::string::npos)
            << c.what << ": " << o.err;
        EXPECT_NE(o.err.find(", 1 symbolic link passed over"), std::string::npos) << c.what << ": " << o.err;
        EXPECT_EQ(shown(crash), expected) << c.what;
        fs::remove(at(c.link));
    }
    // Without the links, a clean run.
    const Outcome o = cxrindex(crash);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(shown(crash), expected);
}

TEST_F(TreeChanges, AVanishedLogStaysCountedUntilPruneRemovesExactlyItsCrashes) {
    const std::string gone = expected.begin()->first;
    const std::string kept = dir.file("kept.bin");
    fs::copy_file(at(gone), kept);
    const json before = source();
    const int64_t files = before["files"].get<int64_t>();

    // Gone: reported, still counted, listed.
    fs::remove(at(gone));
    Outcome o = cxrindex(crash);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find(", 1 file gone from the tree (still counted until --prune)"), std::string::npos) << o.err;
    EXPECT_EQ(shown(crash), expected);
    EXPECT_EQ(source()["vanished"], 1);
    const Outcome text = cxrindex(crash, {"--sources"});
    EXPECT_NE(text.out.find("VANISHED"), std::string::npos) << text.out;

    // Back (another inode, the same frames): counted once, no longer gone.
    fs::copy_file(kept, at(gone));
    o = cxrindex(crash);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("gone from the tree"), std::string::npos) << o.err;
    EXPECT_EQ(shown(crash), expected);
    EXPECT_EQ(source()["vanished"], 0);

    // A log that a link now stands for has not vanished: --prune keeps it.
    fs::remove(at(gone));
    fs::create_symlink("nowhere.bin", at(gone));
    o = cxrindex(crash, {"--prune"});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(o.err.find("pruned"), std::string::npos) << o.err;
    EXPECT_EQ(shown(crash), expected);

    // Gone again, and pruned: exactly its crashes leave the index.
    fs::remove(at(gone));
    o = cxrindex(crash, {"--prune"});
    EXPECT_EQ(o.status, 0) << o.err;
    const int64_t crashes = expected[gone].count;
    EXPECT_NE(o.err.find(", pruned 1 file gone from the tree (" + std::to_string(crashes) + " crash"),
              std::string::npos)
        << o.err;
    Buckets left = expected;
    left.erase(gone);
    EXPECT_EQ(shown(crash), left);
    const json after = source();
    EXPECT_EQ(after["vanished"], 0);
    EXPECT_EQ(after["files"], files - 1);
    EXPECT_EQ(after["crashes"], before["crashes"].get<int64_t>() - crashes);
    o = cxrindex(crash, {"--prune"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("pruned"), std::string::npos) << o.err;
    EXPECT_EQ(shown(crash), left);

    // Back after the prune: a new file, counted once.
    fs::copy_file(kept, at(gone));
    o = cxrindex(crash);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(shown(crash), expected);
    EXPECT_EQ(source()["files"], files);
}

TEST_F(TreeChanges, AVanishedFolderCountsEveryLogItHeld) {
    const LogPath log(expected.begin()->first);
    const std::string versionDir = log.session + "/" + log.version;
    Buckets left;
    int64_t held = 0;
    for (const auto &[path, e] : expected) {
        if (path.rfind(versionDir + "/", 0) == 0)
            ++held;
        else
            left[path] = e;
    }
    fs::remove_all(at(versionDir));
    Outcome o = cxrindex(crash);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find(", " + std::to_string(held) + (held == 1 ? " file gone" : " files gone")), std::string::npos)
        << o.err;
    EXPECT_EQ(source()["vanished"], held);
    EXPECT_EQ(shown(crash), expected);
    o = cxrindex(crash, {"--prune", "--quiet"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(shown(crash), left);
}

TEST_F(TreeChanges, FoldersNotNamedAsCxrsplitNamesThemAreNotOfTheTree) {
    // A copy of a version folder under each name a number may be spelled
    // in but cxrsplit never writes: passed over, never a second count.
    const LogPath log(expected.begin()->first);
    const std::string &s = log.session, &v = log.version;
    const std::string major = v.substr(0, v.find('.')), minor = v.substr(v.find('.') + 1);
    const std::vector<std::string> odd = {
        "0" + s + "/" + v,
        "+" + s + "/" + v,
        " " + s + "/" + v,
        s + " /" + v,
        s + "/0" + major + "." + minor,
        s + "/" + major + ".0" + minor,
        s + "/+" + v,
        s + "/ " + v,
        s + "/" + v + ".",
        s + "/" + v + " ",
        "00" + s + "/0" + major + ".0" + minor,
    };
    for (const std::string &folder : odd) {
        fs::create_directories(fs::path(at(folder)).parent_path());
        fs::copy(at(s + "/" + v), at(folder), fs::copy_options::recursive);
    }
    const Outcome o = cxrindex(crash);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("indexed 0 frames from 0 files"), std::string::npos) << o.err;
    EXPECT_EQ(shown(crash), expected);
    EXPECT_EQ(source()["files"], static_cast<int64_t>(expected.size()));

    // An index that took such a folder for its bucket before: its row goes,
    // and the bucket counts the frames of its own folder once.
    const std::string rel = expected.begin()->first;
    const std::string zero = "0" + rel;
    fs::create_directories(fs::path(at(zero)).parent_path());
    fs::copy_file(at(rel), at(zero), fs::copy_options::overwrite_existing);
    {
        auto db = cxr::db::openSqlite(crash + "/cxrindex.db", cxr::db::OpenMode::Existing);
        db->prepare("UPDATE files SET path = $1 WHERE path = $2")->with(zero, rel).run();
    }
    const Outcome mended = cxrindex(crash);
    EXPECT_EQ(mended.status, 0) << mended.err;
    EXPECT_NE(mended.err.find(", removed 1 file not named as cxrsplit names it (" +
                              std::to_string(expected[rel].count) + " crash"),
              std::string::npos)
        << mended.err;
    EXPECT_EQ(shown(crash), expected);
    EXPECT_EQ(source()["files"], static_cast<int64_t>(expected.size()));
}

// The frames of each log, by its path.
std::map<std::string, std::vector<SampleFrame>> byLog(const std::vector<SampleFrame> &frames) {
    std::map<std::string, std::vector<SampleFrame>> out;
    for (const SampleFrame &f : frames) out[cxr::examples::treePath(f.buf)].push_back(f);
    return out;
}

// Per log: the days of its history (file_days) with their crashes and frames.
using History = std::map<std::string, std::map<int64_t, Expected>>;

History historyOf(const std::string &crash) {
    auto db = cxr::db::openSqlite(crash + "/cxrindex.db", cxr::db::OpenMode::ReadOnly);
    auto st =
        db->prepare("SELECT f.path, d.day, d.crashes, d.frames FROM file_days d JOIN files f ON f.id = d.file_id");
    History out;
    while (st->step()) out[st->text(0)][st->int64(1)] = {st->int64(2), st->int64(3)};
    st->reset();
    return out;
}

// 2026-11-10 and 2026-11-11, as day numbers.
constexpr int64_t kFirstDay = 20767, kSecondDay = 20768;

TEST(LogsChangedBeforeTheirOffset, AreReadAgainFromTheirStartKeepingTheirDays) {
    const std::vector<SampleFrame> filed = refileFrames(0, 0, 1);
    const auto raised = [](std::vector<SampleFrame> frames, uint32_t more) {
        for (SampleFrame &f : frames) f.ninst += more;
        return frames;
    };
    const auto largestFirst = [](std::vector<SampleFrame> frames) {
        std::stable_sort(frames.begin(), frames.end(),
                         [](const SampleFrame &a, const SampleFrame &b) { return a.buf.buflen > b.buf.buflen; });
        std::vector<SampleFrame> twice;
        for (const SampleFrame &f : frames) twice.insert(twice.end(), {f, f});
        return twice;
    };
    const struct Case {
        const char *what;
        std::vector<SampleFrame> after;  // what each log holds in place of filed
        bool changed;                    // frames before the offset of some logs are not the ones indexed
        std::function<void(const std::string &crash)> more = {};
    } cases[] = {
        {"frames of one size filed again with other counts, more behind them",
         [&] {
             auto a = raised(filed, 3);
             a.insert(a.end(), filed.begin(), filed.end());
             return a;
         }(),
         true},
        {"the offset inside a frame filed in its place", largestFirst(refileFrames(1, 0, 1)), true},
        {"the same length, other frames", raised(filed, 1), true},
        {"the same frames filed again, more behind them",
         [&] {
             auto a = filed;
             const auto again = raised(filed, 5);
             a.insert(a.end(), again.begin(), again.end());
             return a;
         }(),
         false},
        {"the same frames, the file's mode changed", filed, false,
         [](const std::string &crash) {
             for (const auto &e : fs::recursive_directory_iterator(crash))
                 if (e.path().extension() == ".bin") chmod(e.path().c_str(), 0600);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cxr::test::TempDir dir;
        const std::string crash = dir.file("crash");
        ASSERT_TRUE(cxr::examples::appendToTree(crash, filed));
        Outcome o = cxrindex(crash, {"--seen-at", "2026-11-10"});
        ASSERT_EQ(o.status, 0) << o.err;

        const auto before = byLog(filed), after = byLog(c.after);
        ASSERT_EQ(before.size(), after.size());
        for (const auto &[rel, frames] : after) overwrite(crash + "/" + rel, packedFrames(frames));
        if (c.more) c.more(crash);
        Buckets expected;
        add(expected, c.after);
        ASSERT_EQ(treeFigures(crash), expected);

        o = cxrindex(crash, {"--seen-at", "2026-11-11"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err.find("malformed"), std::string::npos) << o.err;
        // The logs whose bytes up to the offset are not the ones indexed.
        std::size_t changed = 0;
        for (const auto &[rel, frames] : after) {
            const std::string was = packedFrames(before.at(rel)), is = packedFrames(frames);
            changed += is.compare(0, was.size(), was) != 0 ? 1 : 0;
        }
        EXPECT_EQ(changed > 0, c.changed);
        if (changed > 0)
            EXPECT_NE(o.err.find(", " + std::to_string(changed) +
                                 (changed == 1 ? " file changed before its indexed end, read again from its start"
                                               : " files changed before their indexed end, read again from their "
                                                 "start")),
                      std::string::npos)
                << o.err;
        else
            EXPECT_EQ(o.err.find("changed before"), std::string::npos) << o.err;
        EXPECT_EQ(shown(crash), expected);

        // Each log's first frames keep the day its frames were first seen,
        // the frames behind them count for the day of the run.
        History days;
        for (const auto &[rel, frames] : after) {
            const std::size_t old = before.at(rel).size();
            for (std::size_t i = 0; i < frames.size(); ++i) {
                Expected &e = days[rel][i < old ? kFirstDay : kSecondDay];
                e.count += frames[i].ninst;
                ++e.frames;
            }
        }
        EXPECT_EQ(historyOf(crash), days);

        // Nothing more to read.
        o = cxrindex(crash);
        EXPECT_NE(o.err.find("indexed 0 frames from 0 files"), std::string::npos) << o.err;
        EXPECT_EQ(shown(crash), expected);
    }
}

TEST(LogsChangedBeforeTheirOffset, KilledSplitIndexedThenRotatedLeavesTheIndexEqualToTheTree) {
    cxr::test::TempDir dir;
    killedSplitThenRotation(dir.file("crash"), {}, {});
}

TEST_F(TreeChanges, PruneGoesWithIndexingOnly) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--prune", "--sources"}, {"--prune", "--drop-source", "x"}}) {
        const Outcome o = cxrindex(crash, args);
        EXPECT_EQ(o.status, 1) << args[1];
        EXPECT_NE(o.err.find("--prune"), std::string::npos) << o.err;
    }
}

}  // namespace
