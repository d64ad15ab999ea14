// cxrindex and the sources of an index: a crash tree counted once whatever
// host name or path it is indexed through, an index made before trees had
// an identity adopted with its counts, the list of sources, removing one,
// a damaged identity file, a crash directory that cannot hold one, and a
// source name that belongs to one tree until it is renamed or removed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/sqlite_database.h"
#include "support/index_tree.h"
#include "tree/crash_tree.h"

namespace fs = std::filesystem;
using namespace cxr::test;
using nlohmann::json;

namespace {

// Drives the cxrindex program against crash trees in a temporary directory and compares what the
// index shows with a tally kept by the test. A test calls grow to write frames and count them in
// expected, runs cxrindex, then checks shown for the per-file counts and sources for the rows of
// the source list. Since expected gathers whatever grow writes, whichever tree it goes to, a test
// with several trees has to clear or copy it between them. Several tests index a tree twice with a
// change in between, because frames counted twice show up only after the second run.
class Sources : public ::testing::Test {
protected:
    // Must stay declared before crash, whose initializer calls dir.file; members are initialized
    // in the order of declaration.
    cxr::test::TempDir dir;
    std::string crash = dir.file("crash");
    // Keyed by the path of a log inside its tree, so the same key can come from two trees; tests
    // with two trees therefore keep separate tallies.
    Buckets expected;

    // Writes builds [first, first + builds) into tree and adds them to what
    // must be shown.
    void grow(const std::string &tree, uint32_t builds, uint32_t first) {
        const auto frames = manyBuilds(builds, first);
        // A failed assertion here returns from grow alone, not from the test. The tally is then
        // left without the frames that were not written, and the test runs on.
        ASSERT_TRUE(cxr::examples::appendToTree(tree, frames));
        add(expected, frames);
    }
    std::string idFile(const std::string &tree) const { return cxr::tree::treeIdPath(tree); }
    std::vector<json> sources(const std::string &tree, std::vector<std::string> more = {}) {
        // The two options go in front, so what the caller passes, such as --db and its value,
        // stays together behind them.
        more.insert(more.begin(), {"--sources", "--json"});
        const Outcome o = cxrindex(tree, more);
        // EXPECT rather than ASSERT, because the fatal form needs a function that returns void.
        EXPECT_EQ(o.status, 0) << o.err;
        return jsonLines(o.out);
    }
    // The source name a first run gives crash on this host.
    std::string hostPathName(const std::string &tree) const {
        // Zero filled and passed as one byte shorter than it is, so the name ends in a null even
        // when gethostname cuts it short.
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        // canonical resolves symbolic links and throws when the path does not exist, so this has
        // to be called while the tree is still at the path in question.
        return std::string(host) + ":" + fs::canonical(tree).string();
    }
};

// Adds up one member over all files, chosen by the pointer: files with counts 5 and 3 give 8 for
// &Expected::count, whatever their frames are.
int64_t sum(const Buckets &b, int64_t Expected::*field) {
    int64_t n = 0;
    for (const auto &[path, e] : b) n += e.*field;
    return n;
}

TEST_F(Sources, TheSameTreeUnderAnotherHostNameCountsOnce) {
    // Skipped rather than failed without root, since the run below needs its own UTS namespace to
    // set a host name.
    if (geteuid() != 0) GTEST_SKIP() << "changing the host name for one run takes root (unshare --uts)";
    grow(crash, 6, 1);
    ASSERT_EQ(cxrindex(crash, {"--quiet"}).status, 0);
    // Builds 7 to 10 join builds 1 to 6, which are already indexed. If the renamed host made a
    // second source, the first six would be read again and their counts would double.
    grow(crash, 4, 7);
    // sh takes the word after its script as $0 and the rest as $@, so exec starts cxrindex with
    // crash as its argument. The new host name lives in the namespace of this child, and the
    // test's own host name stays as it was, which hostPathName relies on below.
    const Outcome renamed = runProgram(
        {"unshare", "--uts", "sh", "-c", "hostname cxr-renamed-host && exec \"$0\" \"$@\"", CXRINDEX_BIN, crash});
    ASSERT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_EQ(shown(crash), expected);
    const auto list = sources(crash);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], hostPathName(crash));  // the name of its first run is kept
    EXPECT_EQ(list[0]["host"], "cxr-renamed-host");   // where it was last indexed from
    EXPECT_EQ(list[0]["crashes"], sum(expected, &Expected::count));
}

TEST_F(Sources, TheSameTreeThroughAnotherPathCountsOnce) {
    struct Case {
        const char *what;
        // Called after the first run, so the tree already has its source when its path changes.
        std::function<std::string(const std::string &)> secondPath;  // the tree -> another path to it
    } cases[] = {
        {"moved",
         [&](const std::string &tree) {
             const std::string to = tree + "-moved";
             // The old path is gone after this, so the caller has to use the returned one.
             fs::rename(tree, to);
             return to;
         }},
        {"through a symlinked parent",
         [&](const std::string &tree) {
             const std::string link = tree + "-parent";
             // Links the directory above the tree, not the tree itself: the last component stays
             // the same and the path differs further up.
             fs::create_directory_symlink(fs::path(tree).parent_path(), link);
             return link + "/" + fs::path(tree).filename().string();
         }},
    };
    // Steps by 10, so the cases use trees tree1 and tree11 with builds 1 to 8 and 11 to 18, and no
    // build is shared between them.
    uint32_t first = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case has a tree and an index of its own, so the tally starts over.
        expected.clear();
        const std::string tree = dir.file(std::string("tree") + std::to_string(first));
        fs::create_directories(tree);
        grow(tree, 5, first);
        ASSERT_EQ(cxrindex(tree, {"--quiet"}).status, 0);
        // Taken before secondPath runs, because the move leaves nothing at the old path for
        // canonical to resolve.
        const std::string firstName = hostPathName(tree);
        const std::string other = c.secondPath(tree);
        // Written through the second path, so the second run has three new builds to add to the
        // five it must recognize.
        grow(other, 3, first + 5);
        const Outcome o = cxrindex(other, {"--quiet"});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(shown(other), expected);
        const auto list = sources(other);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]["name"], firstName);
        // The path follows the latest run while the name stays. After the move this is the new
        // place; through the link it resolves to the place the tree had all along.
        EXPECT_EQ(list[0]["path"], fs::canonical(other).string());
        first += 10;
    }
}

TEST_F(Sources, AnIndexMadeBeforeTreesHadAnIdentityIsAdoptedWithItsCounts) {
    struct Case {
        const char *what;
        const char *oldName;  // empty: the host:/path name of the first run
    } cases[] = {
        {"named after host and path", ""},
        {"named otherwise, the only source of the tree's files", "build-farm"},
    };
    uint32_t first = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expected.clear();
        const std::string tree = dir.file(std::string("tree") + std::to_string(first));
        fs::create_directories(tree);
        grow(tree, 5, first);
        ASSERT_EQ(cxrindex(tree, {"--quiet"}).status, 0);
        // The first character decides: an empty oldName is a lone null and selects the host and
        // path name.
        const std::string name = *c.oldName ? c.oldName : hostPathName(tree);
        {
            // As an index of before: sources hold names alone, the tree has no
            // identity file.
            auto db = cxr::db::openSqlite(cxr::tree::defaultIndexPath(tree), cxr::db::OpenMode::Existing);
            // The block around these statements closes the database before cxrindex opens it
            // again.
            db->exec("DELETE FROM sources");
            db->prepare("UPDATE files SET source = $1")->with(name).run();
            db->prepare("INSERT INTO sources (name) VALUES ($1)")->with(name).run();
            if (*c.oldName) {  // another tree's source, whose files are not this tree's
                db->exec("INSERT INTO sources (name) VALUES ('elsewhere')");
                // The copied row has the path and inode of one of the tree's own files and differs
                // in device and source. Two sources then hold that path, so a path alone cannot
                // tell whose files the tree has.
                db->exec(
                    "INSERT INTO files (source, path, session_type, major, minor, signature, device, inode,"
                    " indexed_to, length_seen, frames, count, damaged, comments)"
                    " SELECT 'elsewhere', path, session_type, major, minor, signature, device + 1, inode,"
                    " indexed_to, length_seen, frames, count, damaged, comments FROM files LIMIT 1");
            }
        }
        // The first run left an identity file, and with it in place the tree would not look like
        // one from before.
        fs::remove(idFile(tree));
        grow(tree, 3, first + 5);
        ASSERT_EQ(cxrindex(tree, {"--quiet"}).status, 0);
        EXPECT_TRUE(fs::exists(idFile(tree)));
        // Restricted to the old name. Had the second run started a new source, the three added
        // builds would be missing under this one.
        EXPECT_EQ(shown(tree, {"--source", name}), expected);
        const auto list = sources(tree);
        // The second case also holds the row named elsewhere, which has to survive the adoption.
        ASSERT_EQ(list.size(), *c.oldName ? 2u : 1u);
        const auto it = std::find_if(list.begin(), list.end(), [&](const json &j) { return j["name"] == name; });
        // Fatal, because the lines below dereference the iterator.
        ASSERT_NE(it, list.end());
        EXPECT_EQ((*it)["crashes"], sum(expected, &Expected::count));
        EXPECT_EQ((*it)["frames"], sum(expected, &Expected::frames));
        first += 10;
    }
}

TEST_F(Sources, ListsEverySourceAsTextAndJson) {
    const std::string db = dir.file("shared.db");
    const std::string other = dir.file("other");
    grow(crash, 4, 1);
    // Copied before the clear, since both trees are tallied through the same member.
    const Buckets first = expected;
    expected.clear();
    grow(other, 6, 20);
    const Buckets second = expected;
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--db", db}).status, 0);
    ASSERT_EQ(cxrindex(other, {"--quiet", "--db", db, "--source", "lab"}).status, 0);

    struct Want {
        std::string name, path;
        const Buckets *buckets;
    };
    // Compared with the list by position: lab is expected first although it was indexed second.
    const std::vector<Want> want = {{"lab", fs::canonical(other).string(), &second},
                                    {hostPathName(crash), fs::canonical(crash).string(), &first}};
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    // No CRASH_DIR: --db names the index.
    const Outcome j = runProgram({CXRINDEX_BIN, "--sources", "--json", "--db", db});
    ASSERT_EQ(j.status, 0) << j.err;
    const auto list = jsonLines(j.out);
    ASSERT_EQ(list.size(), want.size());
    const Outcome text = cxrindex(crash, {"--sources", "--db", db});
    ASSERT_EQ(text.status, 0) << text.err;
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        const int64_t files = static_cast<int64_t>(want[i].buckets->size());
        const int64_t frames = sum(*want[i].buckets, &Expected::frames);
        const int64_t crashes = sum(*want[i].buckets, &Expected::count);
        EXPECT_EQ(list[i]["name"], want[i].name);
        EXPECT_EQ(list[i]["path"], want[i].path);
        EXPECT_FALSE(list[i]["host"].get<std::string>().empty());
        EXPECT_EQ(list[i]["files"], files);
        EXPECT_EQ(list[i]["frames"], frames);
        EXPECT_EQ(list[i]["crashes"], crashes);
        EXPECT_EQ(list[i]["vanished"], 0);  // no file gone from the tree
        EXPECT_TRUE(std::regex_match(list[i]["last_run"].get<std::string>(), iso)) << list[i];
        // The name is escaped because a path holds characters special to a regex; in the
        // replacement, $& stands for the matched character, so a dot becomes a backslash and a
        // dot. The two \S+ stand for host and path, followed by files, frames, crashes, the 0 of
        // vanished files and the time.
        const std::regex row("\n" + std::regex_replace(want[i].name, std::regex(R"([.^$|()\[\]{}*+?\\/])"), R"(\$&)") +
                             " +\\S+ +\\S+ +" + std::to_string(files) + " +" + std::to_string(frames) + " +" +
                             std::to_string(crashes) + " +0 +\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n");
        EXPECT_TRUE(std::regex_search(text.out, row)) << text.out;
    }
    // rfind with position 0 can match at the start alone, so this asks whether the text begins
    // with the heading.
    EXPECT_EQ(text.out.rfind("SOURCE", 0), 0u) << text.out;
}

TEST_F(Sources, DropSourceRemovesExactlyThatSourcesRows) {
    const std::string db = dir.file("shared.db");
    const std::string other = dir.file("other");
    grow(crash, 4, 1);
    const Buckets kept = expected;
    expected.clear();
    grow(other, 6, 20);
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--db", db}).status, 0);
    ASSERT_EQ(cxrindex(other, {"--quiet", "--db", db, "--source", "lab"}).status, 0);

    // Tried while both sources exist, because the message has to list the two names that could
    // have been meant.
    const Outcome unknown = cxrindex(crash, {"--db", db, "--drop-source", "nowhere"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no source named nowhere"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("\n  lab\n"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("\n  " + hostPathName(crash)), std::string::npos) << unknown.err;

    const Outcome o = cxrindex(crash, {"--db", db, "--drop-source", "lab"});
    ASSERT_EQ(o.status, 0) << o.err;
    // expected was cleared after the first tree, so these are the numbers of lab alone.
    EXPECT_EQ(o.out, "removed source lab: " + std::to_string(expected.size()) + " files, " +
                         std::to_string(sum(expected, &Expected::frames)) + " frames, " +
                         std::to_string(sum(expected, &Expected::count)) + " crashes\n");
    EXPECT_EQ(shown(crash, {"--db", db}), kept);
    const auto list = sources(crash, {"--db", db});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], hostPathName(crash));
    auto handle = cxr::db::openSqlite(db, cxr::db::OpenMode::Existing);
    // These tables refer to files by file_id. A row whose file is gone would be left over from the
    // removed source, and shown would not necessarily reveal it.
    for (const char *table : {"file_counts", "file_comments", "file_stack", "file_days"}) {
        auto st = handle->prepare(std::string("SELECT COUNT(*) FROM ") + table +
                                  " WHERE file_id NOT IN (SELECT id FROM files)");
        // COUNT yields one row even when nothing matches, so a failed step means the query itself
        // did not work.
        ASSERT_TRUE(st->step());
        EXPECT_EQ(st->int64(0), 0) << table;
    }
    // Gone: a second removal names it unknown.
    EXPECT_EQ(cxrindex(crash, {"--db", db, "--drop-source", "lab"}).status, 1);
}

TEST_F(Sources, ADamagedIdentityFileIsAnErrorNamingItAndNothingIsIndexed) {
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;  // makes the identity file at that path
    } cases[] = {
        {"not hex", [](const std::string &p) { std::ofstream(p) << "not an identity at all, 32 chars\n"; }},
        {"too short", [](const std::string &p) { std::ofstream(p) << "0123456789abcdef0123456789abcde\n"; }},
        {"upper case", [](const std::string &p) { std::ofstream(p) << "0123456789ABCDEF0123456789ABCDEF\n"; }},
        {"no newline", [](const std::string &p) { std::ofstream(p) << "0123456789abcdef0123456789abcdef"; }},
        {"more after", [](const std::string &p) { std::ofstream(p) << "0123456789abcdef0123456789abcdef\nx"; }},
        {"empty", [](const std::string &p) { std::ofstream{p}; }},
        {"a folder", [](const std::string &p) { fs::create_directory(p); }},
        {"a symbolic link",
         [](const std::string &p) {
             // The target holds a well-formed identity, 32 lower-case hex digits and a newline, so
             // the link is the one thing that can be refused.
             std::ofstream(p + ".real") << "0123456789abcdef0123456789abcdef\n";
             fs::create_symlink(p + ".real", p);
         }},
    };
    // Written once for all cases: no run may index these frames, so they are still waiting in the
    // next case.
    grow(crash, 3, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = idFile(crash);
        // remove_all because an earlier case leaves a folder here; on a symbolic link it removes
        // the link and not its target.
        fs::remove_all(path);
        fs::remove(cxr::tree::defaultIndexPath(crash));
        c.make(path);
        // symlink_status looks at the link itself, where status would report the regular file
        // behind it.
        const fs::file_type type = fs::symlink_status(path).type();
        // A folder has no content to read, so for anything but a regular file the type alone is
        // compared afterwards.
        const std::string content = type == fs::file_type::regular ? slurp(path) : "";
        const Outcome o = cxrindex(crash);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(path + ": "), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("nothing indexed"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("indexed 0 frames"), std::string::npos) << o.err;
        EXPECT_EQ(shown(crash), Buckets{});
        // Never replaced.
        EXPECT_EQ(fs::symlink_status(path).type(), type);
        EXPECT_EQ(type == fs::file_type::regular ? slurp(path) : "", content);
    }
}

TEST_F(Sources, AReadOnlyCrashDirectoryAsksForSourceAndIndexesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "a read-only mount of the tree for one run takes root (unshare --mount)";
    grow(crash, 3, 1);
    // Outside the crash directory, which cannot take an index while it is mounted read-only.
    const std::string db = dir.file("elsewhere.db");
    // The tree is bound onto itself read-only in a mount namespace that ends with the child, so
    // the checks afterwards see the ordinary directory. The second sh becomes $0 and crash becomes
    // $1; shift drops crash, and $@ is then cxrindex with its options. That is why crash is pushed
    // once more at the end, as cxrindex's own argument.
    auto readOnly = [&](std::vector<std::string> more) {
        std::vector<std::string> args{
            "unshare", "--mount", "sh",         "-c",   "mount --bind -o ro \"$1\" \"$1\" && shift && exec \"$@\"",
            "sh",      crash,     CXRINDEX_BIN, "--db", db};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(crash);
        return runProgram(args);
    };
    const Outcome refused = readOnly({});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(idFile(crash) + ": cannot write the crash tree's identity"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("give --source NAME"), std::string::npos) << refused.err;
    // The refused run must leave no counts behind, or the named run below would show the frames
    // twice or under another source.
    EXPECT_EQ(shown(crash, {"--db", db}), Buckets{});
    EXPECT_FALSE(fs::exists(idFile(crash)));
    // Named explicitly, the tree is indexed without an identity file.
    const Outcome named = readOnly({"--quiet", "--source", "archive"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(shown(crash, {"--db", db, "--source", "archive"}), expected);
    EXPECT_FALSE(fs::exists(idFile(crash)));
}

TEST_F(Sources, ASourceNameBelongsToOneTreeUntilRenamedOrDropped) {
    const std::string db = dir.file("shared.db");
    const std::string other = dir.file("other");
    grow(crash, 4, 1);
    const Buckets first = expected;
    expected.clear();
    grow(other, 3, 20);
    const Buckets second = expected;
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--db", db, "--source", "lab"}).status, 0);
    const std::string firstId = slurp(idFile(crash)).substr(0, 32);
    const auto before = sources(crash, {"--db", db});

    // Another tree under the name, given or by its default name (a tree
    // made anew at the path of an indexed one), changes nothing.
    struct Case {
        const char *what;
        std::string tree;
        std::vector<std::string> args;
    };
    const std::string remade = dir.file("remade");
    grow(remade, 2, 40);
    ASSERT_EQ(cxrindex(remade, {"--quiet", "--db", db}).status, 0);
    const auto withRemade = sources(crash, {"--db", db});
    fs::remove(idFile(remade));  // the tree at that path is another one now
    const Case cases[] = {
        {"given name", other, {"--db", db, "--source", "lab"}},
        {"given name, with --prune", other, {"--db", db, "--source", "lab", "--prune"}},
        {"default name of a tree made anew", remade, {"--db", db, "--prune"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = cxrindex(c.tree, c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("holds the tree "), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(c.tree + " is the tree " + slurp(idFile(c.tree)).substr(0, 32)), std::string::npos)
            << o.err;
        EXPECT_NE(o.err.find("nothing indexed"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("--rename-source"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("indexed 0 frames"), std::string::npos) << o.err;
        EXPECT_EQ(sources(crash, {"--db", db}), withRemade);
    }
    const Outcome given = cxrindex(other, {"--db", db, "--source", "lab"});
    EXPECT_NE(given.err.find("source lab holds the tree " + firstId + " (last indexed from "), std::string::npos)
        << given.err;
    EXPECT_NE(given.err.find(fs::canonical(crash).string()), std::string::npos) << given.err;
    EXPECT_EQ(shown(crash, {"--db", db, "--source", "lab"}), first);

    // Renamed, the first tree keeps its rows under the new name and the
    // second can take the old one.
    const Outcome taken = cxrindex(crash, {"--db", db, "--rename-source", "lab", hostPathName(remade)});
    EXPECT_EQ(taken.status, 1);
    EXPECT_NE(taken.err.find("a source named " + hostPathName(remade) + " exists already"), std::string::npos)
        << taken.err;
    const Outcome unknown = cxrindex(crash, {"--db", db, "--rename-source", "nowhere", "elsewhere"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no source named nowhere; the sources are:\n  "), std::string::npos) << unknown.err;
    EXPECT_EQ(sources(crash, {"--db", db}), withRemade);

    const Outcome renamed = cxrindex(crash, {"--db", db, "--rename-source", "lab", "lab-old"});
    ASSERT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_EQ(renamed.out, "renamed source lab to lab-old\n");
    EXPECT_EQ(shown(crash, {"--db", db, "--source", "lab-old"}), first);
    ASSERT_EQ(cxrindex(other, {"--quiet", "--db", db, "--source", "lab"}).status, 0);
    EXPECT_EQ(shown(crash, {"--db", db, "--source", "lab"}), second);
    // The first tree is known by its identity under its new name.
    expected.clear();
    grow(crash, 1, 60);
    const Outcome again = cxrindex(crash, {"--db", db});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("gone from the tree"), std::string::npos) << again.err;
    auto list = sources(crash, {"--db", db});
    auto lab = std::find_if(list.begin(), list.end(), [](const json &j) { return j["name"] == "lab-old"; });
    ASSERT_NE(lab, list.end());
    EXPECT_EQ((*lab)["files"], static_cast<int64_t>(first.size() + expected.size()));

    // Dropped, the name is free for another tree.
    ASSERT_EQ(cxrindex(crash, {"--db", db, "--drop-source", "lab"}).status, 0);
    ASSERT_EQ(cxrindex(remade, {"--quiet", "--db", db, "--source", "lab"}).status, 0);
}

}  // namespace
