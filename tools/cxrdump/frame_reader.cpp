#include "frame_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cxr/cxrlog.h"

namespace cxrdump {
namespace {

constexpr std::size_t kHeader = CXRLOG_HEADER_SIZE;
constexpr std::size_t kMaxFrame = kHeader + CXR_BUF_MAX;

// Through the log handle, which reads a cut-short last frame as the end
// of the log; the file's length tells the two apart.
class LogFileReader : public FrameReader {
public:
    explicit LogFileReader(const cxrlog_t &log) : log_(log) {}
    ~LogFileReader() override { cxrlog_close(&log_); }

    Step next(Frame &frame) override {
        frame.offset = offset_;
        const dp_result_t rc = cxrlog_readExceptionRecord(&log_, &frame.buf, &frame.ninst);
        if (rc == RESULT_OK) {
            offset_ += static_cast<long>(kHeader + frame.buf.buflen);
            return Step::Frame;
        }
        if (rc == RESULT_NOT_AVAILABLE) return cxrlog_getfsize(&log_) > offset_ ? Step::CutShort : Step::End;
        return Step::BadHeader;
    }

private:
    cxrlog_t log_;
    long offset_ = 0;
};

class MemoryReader : public FrameReader {
public:
    explicit MemoryReader(std::string bytes) : bytes_(std::move(bytes)) {}

    Step next(Frame &frame) override {
        frame.offset = static_cast<long>(pos_);
        const std::size_t left = bytes_.size() - pos_;
        if (left == 0) return Step::End;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes_.data()) + pos_;
        const int used = cxrlog_readfrombuf(&frame.buf, &frame.ninst, p,
                                            static_cast<int>(std::min(left, kMaxFrame)));
        if (used > 0) {
            pos_ += static_cast<std::size_t>(used);
            return Step::Frame;
        }
        // As the log handle reads it: a valid header whose frame runs past
        // the end, or a header cut short, is the end of the log, cut short.
        if (left < kHeader) return Step::CutShort;
        const bool tagOk = p[0] == (CXR_LOG_TAG & 0xFF) && p[1] == (CXR_LOG_TAG >> 8) && p[2] == 0 && p[3] == 0;
        return tagOk && frame.buf.buflen <= CXR_BUF_MAX ? Step::CutShort : Step::BadHeader;
    }

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<FrameReader> openLogFile(const std::string &path, std::string &why) {
    cxrlog_t log;
    if (cxrlog_Create(path.c_str(), &log) != RESULT_OK) {
        why = "path is empty or longer than 254 characters";
        return nullptr;
    }
    // The handle reads a file that cannot be opened as an empty log: try
    // it here first, so that a missing file is no silent success.
    std::FILE *fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        why = std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    const bool isDir = fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode);
    std::fclose(fp);
    if (isDir) {
        why = std::strerror(EISDIR);
        return nullptr;
    }
    return std::make_unique<LogFileReader>(log);
}

std::unique_ptr<FrameReader> memoryLog(std::string bytes) {
    return std::make_unique<MemoryReader>(std::move(bytes));
}

}  // namespace cxrdump
