// Helpers for the crash log tests: a scratch directory, raw file bytes,
// frames built by hand, and a child process under a file-size limit.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_frames.h"
#include "support/temp_dir.h"

#include "cxr/cxrlog.h"

namespace cxr::test {

using Bytes = std::vector<unsigned char>;

inline Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool exists(const std::string &path) { return std::filesystem::exists(path); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A payload of n bytes, distinct for each seed.
inline Bytes payload(std::size_t n, unsigned seed) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(seed * 31 + i * 7 + 1);
    return out;
}

inline cxr_buf_t makeBuf(const Bytes &payload) {
    cxr_buf_t b{};
    b.buflen = static_cast<uint32_t>(payload.size());
    std::copy(payload.begin(), payload.end(), b.buf);
    return b;
}

struct Frame {
    uint32_t ninst;
    Bytes payload;
    bool operator==(const Frame &) const = default;
};

inline void PrintTo(const Frame &f, std::ostream *os) {
    *os << "{count " << f.ninst << ", " << f.payload.size() << " bytes}";
}

// Every frame that a reader gets from the log, and the result that ended
// the reading (RESULT_NOT_AVAILABLE for a log read through to its end).
struct LogContent {
    std::vector<Frame> frames;
    dp_result_t end;
};

inline LogContent readLog(const std::string &path) {
    cxrlog_t log;
    LogContent content{{}, RESULT_OK};
    if (cxrlog_Create(path.c_str(), &log) != RESULT_OK) {
        content.end = RESULT_INVALID;
        return content;
    }
    cxr_buf_t buf;
    uint32_t ninst = 0;
    while ((content.end = cxrlog_readExceptionRecord(&log, &buf, &ninst)) == RESULT_OK)
        content.frames.push_back({ninst, Bytes(buf.buf, buf.buf + buf.buflen)});
    cxrlog_close(&log);
    return content;
}

// A handle set up on a log file in a scratch directory; the file itself
// does not exist until a test makes it.
class LogFixture : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("crash.bin");
    cxrlog_t log{};

    void SetUp() override { ASSERT_EQ(cxrlog_Create(path.c_str(), &log), RESULT_OK); }
    void TearDown() override { cxrlog_close(&log); }
};

// Runs body in a child process whose files may grow to at most limit
// bytes, with SIGXFSZ ignored so that a write past the limit comes back
// short instead of ending the process. Returns the child's exit status,
// or -1 when it did not exit normally.
inline int runWithFileSizeLimit(rlim_t limit, const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl;
        getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = limit;
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Lifts the file-size limit again inside such a child.
inline bool liftFileSizeLimit() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_FSIZE, &rl) != 0) return false;
    rl.rlim_cur = rl.rlim_max;
    return setrlimit(RLIMIT_FSIZE, &rl) == 0;
}

}  // namespace cxr::test
