#include "cxr_cxx/frame_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cxr/cxrlog.h"
#include "log/log_internal.h"
#include "util/file_port.h"

namespace cxr {
namespace {

constexpr std::size_t kHeader = CXRLOG_HEADER_SIZE;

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

// Frames read one at a time from a stream (standard input), as the log
// handle reads a file: a log of any length needs one frame of memory.
class StreamReader : public FrameReader {
public:
    // Reads fp, which stays open afterwards.
    explicit StreamReader(std::FILE *fp) : fp_(fp) {}
    // Reads bytes held in memory, through a memory stream of its own.
    explicit StreamReader(std::string bytes) : closeAtEnd_(true), backing_(std::move(bytes)) {
        if (!backing_.empty()) fp_ = cxr::port::openMemory(backing_.data(), backing_.size(), "rb");
    }
    ~StreamReader() override {
        if (closeAtEnd_ && fp_ != nullptr) std::fclose(fp_);
    }

    Step next(Frame &frame) override {
        frame.offset = offset_;
        if (fp_ == nullptr) return backing_.empty() ? Step::End : Step::BadHeader;
        unsigned char bytes[kHeader];
        const std::size_t got = std::fread(bytes, 1, kHeader, fp_);
        if (got < kHeader) {
            if (std::ferror(fp_)) return Step::BadHeader;
            return got == 0 ? Step::End : Step::CutShort;
        }
        const cxr::detail::FrameHeader h = cxr::detail::getFrameHeader(bytes);
        frame.ninst = h.ninst;
        frame.buf.buflen = h.buflen;
        if (!cxr::detail::frameHeaderValid(h)) return Step::BadHeader;
        if (h.buflen != 0 && std::fread(frame.buf.buf, 1, h.buflen, fp_) != h.buflen)
            return std::ferror(fp_) ? Step::BadHeader : Step::CutShort;
        const long used = static_cast<long>(kHeader + h.buflen);
        offset_ += used;
        return Step::Frame;
    }

private:
    std::FILE *fp_ = nullptr;
    bool closeAtEnd_ = false;
    std::string backing_;  // the bytes behind a memory stream
    long offset_ = 0;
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
    std::fclose(fp);
    const bool isDir = cxr::port::pathKind(path.c_str()) == cxr::port::PathKind::Directory;
    if (isDir) {
        why = std::strerror(EISDIR);
        return nullptr;
    }
    return std::make_unique<LogFileReader>(log);
}

std::unique_ptr<FrameReader> streamLog(std::FILE *fp) {
    return std::make_unique<StreamReader>(fp);
}

std::unique_ptr<FrameReader> memoryLog(std::string bytes) {
    // Read through the same stream reader as standard input.
    return std::make_unique<StreamReader>(std::move(bytes));
}

}  // namespace cxr
