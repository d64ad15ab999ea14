// The order in which cxrsplit makes its work survive a power loss, read
// from the system calls of a real run under strace: every filed frame
// reaches the disk (fdatasync of its per-signature log, fsync of every
// directory that got a new name for it) before the dat file's new content
// (fdatasync of cxrsplit.tmp) is renamed over the dat file, and the crash
// directory is synced after each rename.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cxr/cxr.h"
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

// The sync and rename calls of a strace output file, one per entry, as
// "fdatasync <path>", "fsync <path>" or "rename <from> <to>", with the
// paths relative to root ("." for root itself).
std::vector<std::string> syncCalls(const std::string &traceFile, const std::string &root) {
    static const std::regex sync(R"((fdatasync|fsync)\(\d+<([^>]*)>\) = 0)");
    static const std::regex rename(R"re((rename|renameat|renameat2)\(.*"([^"]*)".*"([^"]*)".*\) = 0)re");
    auto rel = [&root](const std::string &p) {
        const std::string r = fs::path(p).lexically_relative(root).string();
        return r.empty() ? p : r;
    };
    std::vector<std::string> calls;
    std::FILE *fp = std::fopen(traceFile.c_str(), "r");
    if (fp == nullptr) return calls;
    char line[4096];
    while (std::fgets(line, sizeof line, fp) != nullptr) {
        std::smatch m;
        const std::string text = line;
        if (std::regex_search(text, m, sync))
            calls.push_back(m[1].str() + " " + rel(m[2].str()));
        else if (std::regex_search(text, m, rename))
            calls.push_back("rename " + rel(m[2].str()) + " " + rel(m[3].str()));
    }
    std::fclose(fp);
    return calls;
}

TEST(CxrsplitDurability, EveryFrameReachesTheDiskBeforeTheDatFileMovesPastIt) {
    if (shell("strace -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace cannot trace here (scripts/setup.sh installs it)";

    cxr::test::TempDir dir;
    const std::string crash = fs::canonical(dir.path()).string() + "/crash";
    const std::string log = dir.file("in.log");
    const std::string trace = dir.file("trace");
    std::string a, b, c, unused;
    const Bytes input = cxr::test::cat({frameOf(0x1000, false, &a), frameOf(0x2000, false, &b),
                                        frameOf(0x1000, false, &unused), frameOf(0x3000, true, &c)});
    cxr::test::writeFile(log, input);

    // The leak checker of a sanitized build cannot run under ptrace; the
    // other tests check this program for leaks.
    ASSERT_EQ(shell("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -y -qq -o '" + trace +
                    "' -e trace=fdatasync,fsync,rename,renameat,renameat2 '" CXRSPLIT_BIN "' -c '" + crash + "' '" +
                    log + "'"),
              0);

    const std::string datMoves = "rename cxrsplit.tmp cxrsplit.dat";
    const std::vector<std::string> commit = {"fdatasync cxrsplit.tmp", datMoves, "fsync ."};
    std::vector<std::string> expected = commit;  // the starting position
    auto frame = [&](const std::string &file, std::vector<std::string> newNames) {
        expected.push_back("fdatasync " + file);
        for (const std::string &d : newNames) expected.push_back("fsync " + d);
        expected.insert(expected.end(), commit.begin(), commit.end());
    };
    // The first frame makes 3/, 3/1.2/, 3/1.2/bin/ and its log: each
    // directory that got a new name, deepest first.
    frame(a, {"3/1.2/bin", "3/1.2", "3", "."});
    frame(b, {"3/1.2/bin"});  // a new log in a directory already there
    frame(a, {});             // a log already there
    frame(c, {"7/2.0/bin", "7/2.0", "7", "."});
    EXPECT_EQ(syncCalls(trace, crash), expected);
    EXPECT_EQ(cxr::test::readFile(crash + "/" + a).size(), 2 * (input.size() / 4));
}

}  // namespace
