#include "ingest/frame_scanner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cxr/cxrlog.h"

namespace cxr::index {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr std::size_t kMaxFrame = CXRLOG_HEADER_SIZE + CXR_BUF_MAX;

}  // namespace

FrameScanner::FrameScanner(int fd, int64_t start, int64_t end)
    : fd_(fd), end_(end), bufStart_(start), buf_(kBufferSize) {
    posix_fadvise(fd, start, end > start ? end - start : 0, POSIX_FADV_SEQUENTIAL);
}

bool FrameScanner::fill() {
    // Keep the unread bytes, then read on behind them.
    std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
    bufStart_ += static_cast<int64_t>(pos_);
    len_ -= pos_;
    pos_ = 0;
    while (len_ < buf_.size() && bufStart_ + static_cast<int64_t>(len_) < end_) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<int64_t>(static_cast<int64_t>(buf_.size() - len_), end_ - bufStart_ - static_cast<int64_t>(len_)));
        const ssize_t got = pread(fd_, buf_.data() + len_, want, bufStart_ + static_cast<int64_t>(len_));
        if (got < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        if (got == 0) {  // the file was cut shorter meanwhile
            end_ = bufStart_ + static_cast<int64_t>(len_);
            break;
        }
        len_ += static_cast<std::size_t>(got);
    }
    return true;
}

ScanStep FrameScanner::next(ScannedFrame &frame) {
    if (len_ - pos_ < kMaxFrame && bufStart_ + static_cast<int64_t>(len_) < end_ && !fill()) {
        frame.offset = bufStart_ + static_cast<int64_t>(pos_);
        return ScanStep::ReadError;
    }
    frame.offset = bufStart_ + static_cast<int64_t>(pos_);
    const std::size_t avail = len_ - pos_;
    if (avail == 0) return ScanStep::End;
    if (avail < CXRLOG_HEADER_SIZE) return ScanStep::CutShort;
    const unsigned char *p = buf_.data() + pos_;
    const int used = cxrlog_readfrombuf(&frame.buf, &frame.ninst, p, static_cast<int>(std::min(avail, kMaxFrame)));
    if (used >= 0) {
        pos_ += static_cast<std::size_t>(used);
        return ScanStep::Frame;
    }
    if (avail >= kMaxFrame) return ScanStep::BadHeader;
    // Near the end: a header that would unpack with its payload there is
    // a frame cut short, anything else is no frame header.
    unsigned char whole[kMaxFrame] = {};
    std::memcpy(whole, p, avail);
    cxr_buf_t probe;
    uint32_t ninst = 0;
    return cxrlog_readfrombuf(&probe, &ninst, whole, static_cast<int>(kMaxFrame)) >= 0 ? ScanStep::CutShort
                                                                                    : ScanStep::BadHeader;
}

}  // namespace cxr::index
