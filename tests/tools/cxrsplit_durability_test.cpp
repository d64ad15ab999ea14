// The order in which cxrsplit makes its work survive a power loss, read
// from the system calls of real runs under strace, batch by batch:
//   - the batch's journal (cxrsplit.jnt synced, renamed to cxrsplit.jnl)
//     and then its name (fsync of the crash directory) reach the disk
//     before the batch's first append;
//   - every per-signature log the batch appended to (fdatasync), every
//     folder that got a new name in the batch (fsync: the parent of each
//     folder made, the folder of each log made) and the dat file's next
//     content (fdatasync of cxrsplit.tmp) reach the disk before that
//     content is renamed over cxrsplit.dat, and nothing is appended after
//     the rename in that batch; the logs' states (cxrsplit.idt synced,
//     renamed to cxrsplit.ids) move just before the dat file;
//   - after the last batch, the crash directory is synced (the last rename
//     lasts) before the journal is removed;
//   - a batch over many logs syncs their file system at once (syncfs)
//     after its last append and before the logs' states and the dat file
//     move, where the kernel's syncfs reports failed writes and all its
//     logs lie on the crash directory's file system.
// A run with nothing new syncs nothing; a run that files nothing but moves
// the dat file syncs the crash directory before and after the rename.
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cxr/cxr.h"
#include "split/crash_dir.h"
#include "support/log_test_util.h"
#include "support/record_builder.h"

namespace fs = std::filesystem;
using cxr::test::Bytes;

namespace {

// A frame of a record whose one stack entry lies at offset in a module,
// filed under session type 3, version 1.2 (or 7, 2.0 when other is set).
// *file gets its per-signature log, relative to the crash directory.
Bytes frameOf(uint32_t offset, bool other, std::string *file) {
    cxr::test::RecordBuilder b;
    b.code(CXR_CODE_ACCESS_VIOLATION).module(0x1A2B3C4Du, "game.exe").stack(1, offset);
    if (other)
        b.app(7, 1, 0, 2, 0);
    else
        b.app(3, 1, 0, 1, 2);
    cxr_buf_t buf{};
    EXPECT_EQ(cxr_writeOutputStream(b.get(), &buf), RESULT_OK);
    char sig[10];
    cxr_signature_toString(cxr_getSignature(b.get()), sig);
    *file = std::string(other ? "7/2.0" : "3/1.2") + "/bin/" + sig + ".bin";
    return cxr::test::frame(1, Bytes(buf.buf, buf.buf + buf.buflen));
}

// Runs command through the shell; its exit status, or -1.
int shell(const std::string &command) {
    const int ws = std::system(command.c_str());
    return ws != -1 && WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

// The calls of a strace output file (strace -f -y) that matter here, in
// the order they completed, each as one text with the paths relative to
// root ("." for root itself): "fdatasync <path>", "fsync <path>",
// "syncfs <path>", "rename <from> <to>", "mkdir <path>", "unlink <path>",
// "write <path>".
// Only calls that succeeded count.
std::vector<std::string> callsOf(const std::string &traceFile, const std::string &root) {
    static const std::regex line(R"(^(\d+) +(.*)$)");
    static const std::regex resumed(R"(^<\.\.\. (\w+) resumed>(.*)$)");
    static const std::regex fdPath(R"(\d+<([^>]*)>)");
    static const std::regex quoted(R"re("([^"]*)")re");
    static const std::regex ok(R"(\) += (\d+)\s*$)");
    const auto rel = [&root](const std::string &p) {
        const std::string r = fs::path(p).lexically_relative(root).string();
        return r.empty() ? p : r;
    };
    std::map<std::string, std::string> pending;  // pid -> the call's first part
    std::vector<std::string> calls;
    std::FILE *fp = std::fopen(traceFile.c_str(), "r");
    if (fp == nullptr) return calls;
    char buf[8192];
    while (std::fgets(buf, sizeof buf, fp) != nullptr) {
        std::smatch m;
        std::string text = buf;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (!std::regex_search(text, m, line)) continue;
        const std::string pid = m[1].str();
        std::string call = m[2].str();
        if (std::smatch r; std::regex_search(call, r, resumed)) {
            call = pending[pid] + r[2].str();
            pending.erase(pid);
        } else if (call.find("<unfinished ...>") != std::string::npos) {
            pending[pid] = call.substr(0, call.find("<unfinished ...>"));
            continue;
        }
        if (!std::regex_search(call, ok)) continue;  // failed, or no result
        const std::string name = call.substr(0, call.find('('));
        std::vector<std::string> fds, names;
        for (auto it = std::sregex_iterator(call.begin(), call.end(), fdPath); it != std::sregex_iterator(); ++it)
            fds.push_back((*it)[1].str());
        for (auto it = std::sregex_iterator(call.begin(), call.end(), quoted); it != std::sregex_iterator(); ++it)
            names.push_back((*it)[1].str());
        if ((name == "fdatasync" || name == "fsync" || name == "syncfs") && !fds.empty()) {
            calls.push_back(name + " " + rel(fds[0]));
        } else if (name == "write" && !fds.empty() && fs::path(fds[0]).extension() == ".bin") {
            calls.push_back("write " + rel(fds[0]));
        } else if (name == "renameat" || name == "renameat2") {
            if (fds.size() >= 2 && names.size() >= 2)
                calls.push_back("rename " + rel(fds[0] + "/" + names[0]) + " " + rel(fds[1] + "/" + names[1]));
        } else if (name == "rename" && names.size() >= 2) {
            calls.push_back("rename " + rel(names[0]) + " " + rel(names[1]));
        } else if (name == "mkdirat" && !fds.empty() && !names.empty()) {
            calls.push_back("mkdir " + rel(fds[0] + "/" + names[0]));
        } else if (name == "unlinkat" && !fds.empty() && !names.empty()) {
            calls.push_back("unlink " + rel(fds[0] + "/" + names[0]));
        }
    }
    std::fclose(fp);
    return calls;
}

// The folder of a path relative to the crash directory ("." for the top).
std::string folderOf(const std::string &rel) {
    const std::string f = fs::path(rel).parent_path().string();
    return f.empty() ? "." : f;
}

class CxrsplitDurability : public ::testing::Test {
protected:
    void SetUp() override {
        if (shell("strace -o /dev/null true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "strace cannot trace here (scripts/setup.sh installs it)";
    }

    // Runs cxrsplit over log into crash under strace; the calls it made.
    std::vector<std::string> tracedRun() {
        const std::string trace = dir.file("trace");
        // The leak checker of a sanitized build cannot run under ptrace; the
        // other tests check this program for leaks.
        EXPECT_EQ(
            shell("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -y -qq -o '" + trace +
                  "' -e trace=fdatasync,fsync,syncfs,rename,renameat,renameat2,mkdirat,unlinkat,write '" CXRSPLIT_BIN
                  "' -c '" +
                  crash + "' '" + log + "'"),
            0);
        return callsOf(trace, crash);
    }

    cxr::test::TempDir dir;
    const std::string crash = fs::canonical(dir.path()).string() + "/crash";
    const std::string log = dir.file("in.log");
};

TEST_F(CxrsplitDurability, EachBatchReachesTheDiskBeforeTheDatFileMovesPastIt) {
    // 2,600 frames: more than two batches of 1,000. The first half goes to
    // two logs of session 3; the second half adds a third log beside them
    // and one under session 7, so that later batches make logs and folders.
    std::string a, b, c, d;
    const Bytes fa = frameOf(0x1000, false, &a), fb = frameOf(0x2000, false, &b), fc = frameOf(0x3000, false, &c),
                fd = frameOf(0x4000, true, &d);
    Bytes input;
    std::map<std::string, std::size_t> frames;
    for (int i = 0; i < 2600; ++i) {
        const bool late = i >= 1300;
        const Bytes &f = i % 4 == 0 ? fa : i % 4 == 1 ? fb : !late ? fa : i % 4 == 2 ? fc : fd;
        const std::string &file = &f == &fa ? a : &f == &fb ? b : &f == &fc ? c : d;
        input.insert(input.end(), f.begin(), f.end());
        ++frames[file];
    }
    cxr::test::writeFile(log, input);

    const std::vector<std::string> calls = tracedRun();
    ASSERT_FALSE(calls.empty());

    const std::string journalIn = "rename cxrsplit.jnt cxrsplit.jnl";
    const std::string datIn = "rename cxrsplit.tmp cxrsplit.dat";
    std::vector<std::size_t> starts;  // where each batch's journal is renamed in
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i] == journalIn) starts.push_back(i);
    ASSERT_GE(starts.size(), 3u) << "fewer batches than the frames call for";

    for (std::size_t i = 0; i < starts[0]; ++i)
        EXPECT_EQ(calls[i].rfind("write ", 0), std::string::npos) << "an append before the first journal";

    std::set<std::string> logsSeen;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        SCOPED_TRACE("batch " + std::to_string(k + 1));
        const std::size_t from = starts[k], to = k + 1 < starts.size() ? starts[k + 1] : calls.size();
        // The journal's content before its name, its name before the appends.
        const std::size_t prevEnd = k == 0 ? 0 : starts[k - 1];
        bool journalSynced = false;
        for (std::size_t i = prevEnd; i < from; ++i) {
            if (calls[i] == datIn) journalSynced = false;  // the previous batch's end
            if (calls[i] == "fdatasync cxrsplit.jnt") journalSynced = true;
        }
        EXPECT_TRUE(journalSynced) << "the journal is renamed in before its content is synced";
        ASSERT_LT(from + 1, to);
        EXPECT_EQ(calls[from + 1], "fsync .") << "the journal's name must last before the first append";

        std::set<std::string> written, synced, made;
        std::set<std::string> needSync;  // folders that got a new name
        bool datSynced = false, datMoved = false, statesSynced = false, statesMoved = false;
        for (std::size_t i = from + 1; i < to; ++i) {
            const std::string &call = calls[i];
            const std::string arg = call.substr(call.find(' ') + 1);
            if (call.rfind("write ", 0) == 0) {
                EXPECT_FALSE(datMoved) << "an append after the dat file moved past the batch";
                written.insert(arg);
                if (logsSeen.insert(arg).second) needSync.insert(folderOf(arg));
            } else if (call.rfind("mkdir ", 0) == 0) {
                needSync.insert(folderOf(arg));
            } else if (call.rfind("fdatasync ", 0) == 0 || call.rfind("fsync ", 0) == 0) {
                if (arg == "cxrsplit.tmp") datSynced = true;
                if (arg == "cxrsplit.idt") statesSynced = true;
                if (!datMoved) synced.insert(arg);
            } else if (call == "rename cxrsplit.idt cxrsplit.ids") {
                EXPECT_TRUE(statesSynced) << "the logs' states are renamed in before they are synced";
                EXPECT_FALSE(datMoved) << "the logs' states moved after the dat file";
                statesMoved = true;
            } else if (call == datIn) {
                EXPECT_TRUE(statesMoved) << "the dat file moved before the logs' states";
                EXPECT_FALSE(datMoved) << "the dat file moved twice in one batch";
                datMoved = true;
                EXPECT_TRUE(datSynced) << "the dat file's content is renamed in before it is synced";
                for (const std::string &f : written) EXPECT_TRUE(synced.count(f)) << f << " not synced";
                for (const std::string &f : needSync) EXPECT_TRUE(synced.count(f)) << f << " not synced";
            }
        }
        EXPECT_TRUE(datMoved) << "the batch's dat file never moved";
        EXPECT_FALSE(written.empty());
    }

    // The end: the last rename lasts, then the journal goes.
    const std::vector<std::string> tail(calls.end() - 3, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{datIn, "fsync .", "unlink cxrsplit.jnl"}));

    for (const auto &[file, count] : frames)
        EXPECT_EQ(cxr::test::readFile(crash + "/" + file).size(), count * fa.size()) << file;
    EXPECT_FALSE(fs::exists(crash + "/cxrsplit.jnl"));
    EXPECT_FALSE(fs::exists(crash + "/cxrsplit.tmp"));
}

TEST_F(CxrsplitDurability, ABatchOverManyLogsSyncsTheirFileSystemBeforeTheDatFileMoves) {
    if (!cxr::split::syncFileSystemReports()) GTEST_SKIP() << "this kernel's syncfs does not report failed writes";
    // 600 frames over 300 logs: one batch, with more files to sync than
    // kSyncFileSystemFrom.
    Bytes input;
    std::map<std::string, std::size_t> frames;
    for (uint32_t i = 0; i < 600; ++i) {
        std::string file;
        const Bytes f = frameOf(0x1000 + 0x10 * (i % 300), false, &file);
        input.insert(input.end(), f.begin(), f.end());
        ++frames[file];
    }
    ASSERT_EQ(frames.size(), 300u);
    static_assert(300 > cxr::split::kSyncFileSystemFrom);
    cxr::test::writeFile(log, input);

    const std::vector<std::string> calls = tracedRun();
    const auto at = [&](const std::string &call) {
        return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
    };
    const std::size_t journalIn = at("rename cxrsplit.jnt cxrsplit.jnl"),
                      statesIn = at("rename cxrsplit.idt cxrsplit.ids"), datIn = at("rename cxrsplit.tmp cxrsplit.dat"),
                      synced = at("syncfs .");
    ASSERT_LT(datIn, calls.size());
    EXPECT_LT(at("fdatasync cxrsplit.jnt"), journalIn);
    ASSERT_LT(journalIn + 1, calls.size());
    EXPECT_EQ(calls[journalIn + 1], "fsync .") << "the journal's name must last before the first append";
    std::size_t lastWrite = 0, writes = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].rfind("write ", 0) != 0) continue;
        EXPECT_GT(i, journalIn + 1) << "an append before the journal lasts";
        lastWrite = i;
        ++writes;
    }
    EXPECT_EQ(writes, 600u);
    EXPECT_LT(lastWrite, synced) << "an append after the file system was synced";
    EXPECT_LT(synced, statesIn) << "the logs' states moved before the batch reached the disk";
    EXPECT_LT(statesIn, datIn);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "syncfs ."), 1);
    const std::vector<std::string> tail(calls.end() - 3, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"rename cxrsplit.tmp cxrsplit.dat", "fsync .", "unlink cxrsplit.jnl"}));
    for (const auto &[file, count] : frames)
        EXPECT_EQ(cxr::test::readFile(crash + "/" + file).size(), count * (input.size() / 600)) << file;
}

TEST_F(CxrsplitDurability, ABatchOverManyLogsOnAnotherFileSystemSyncsEachOne) {
    // The session folder is a file system of its own, mounted inside the
    // tree: a sync of the crash directory's would miss its logs.
    fs::create_directories(crash + "/3");
    struct Mounted {
        std::string path;
        bool ok;
        ~Mounted() {
            if (ok) umount2(path.c_str(), MNT_DETACH);
        }
    } mounted{crash + "/3", mount("tmpfs", (crash + "/3").c_str(), "tmpfs", 0, "size=16m,mode=0755") == 0};
    if (!mounted.ok) GTEST_SKIP() << "no tmpfs can be mounted here";
    Bytes input;
    std::set<std::string> files;
    for (uint32_t i = 0; i < 600; ++i) {
        std::string file;
        const Bytes f = frameOf(0x1000 + 0x10 * (i % 300), false, &file);
        input.insert(input.end(), f.begin(), f.end());
        files.insert(file);
    }
    cxr::test::writeFile(log, input);

    const std::vector<std::string> calls = tracedRun();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "syncfs ."), 0);
    const auto datIn = std::find(calls.begin(), calls.end(), "rename cxrsplit.tmp cxrsplit.dat");
    ASSERT_NE(datIn, calls.end());
    for (const std::string &f : files) EXPECT_NE(std::find(calls.begin(), datIn, "fdatasync " + f), datIn) << f;
}

TEST_F(CxrsplitDurability, RunWithNothingNewSyncsNothing) {
    std::string a;
    cxr::test::writeFile(log, frameOf(0x1000, false, &a));
    ASSERT_EQ(shell("'" CXRSPLIT_BIN "' -c '" + crash + "' '" + log + "'"), 0);
    const Bytes dat = cxr::test::readFile(crash + "/cxrsplit.dat");

    const std::vector<std::string> calls = tracedRun();
    // The start position, staged to show the dat file can be written, is
    // dropped, and the logs' states with it: the files already hold them.
    EXPECT_EQ(calls, (std::vector<std::string>{"unlink cxrsplit.tmp", "unlink cxrsplit.idt"}));
    EXPECT_EQ(cxr::test::readFile(crash + "/cxrsplit.dat"), dat);
}

TEST_F(CxrsplitDurability, DatFileMovedWithoutABatchSyncsTheDirectoryBeforeAndAfter) {
    // The log grew by the first bytes of a frame: the run files nothing,
    // but the dat file takes the new length.
    std::string a;
    const Bytes f = frameOf(0x1000, false, &a);
    cxr::test::writeFile(log, f);
    ASSERT_EQ(shell("'" CXRSPLIT_BIN "' -c '" + crash + "' '" + log + "'"), 0);
    cxr::test::writeFile(log, cxr::test::cat({f, Bytes(f.begin(), f.begin() + 20)}));

    const std::vector<std::string> calls = tracedRun();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"fsync .", "fdatasync cxrsplit.idt", "rename cxrsplit.idt cxrsplit.ids",
                                        "fdatasync cxrsplit.tmp", "rename cxrsplit.tmp cxrsplit.dat", "fsync ."}));
    const Bytes dat = cxr::test::readFile(crash + "/cxrsplit.dat");
    EXPECT_EQ(std::string(dat.begin(), dat.end()),
              "l:" + std::to_string(f.size() + 20) + " o:" + std::to_string(f.size()));
}

}  // namespace
