// Whole frames of a crash log, read sequentially through a large buffer
// between two offsets.
#pragma once

#include <cstdint>
#include <vector>

#include "cxr/cxr.h"

namespace cxr::index {

enum class ScanStep {
    Frame,      // a whole frame
    End,        // the range ends after the last frame
    CutShort,   // the range ends inside a frame (at offset)
    BadHeader,  // no valid frame header at offset
    ReadError,  // the read failed at offset (errno in error())
};

struct ScannedFrame {
    int64_t offset = 0;  // where the frame, or the fault, starts
    uint32_t ninst = 0;
    cxr_buf_t buf{};
};

class FrameScanner {
public:
    // Reads the open file fd from start up to end (the file's length as
    // seen when it was opened; bytes behind it wait for a later run).
    FrameScanner(int fd, int64_t start, int64_t end);

    ScanStep next(ScannedFrame &frame);
    int error() const { return error_; }

private:
    bool fill();  // false on a read error

    int fd_;
    int64_t end_;
    int64_t bufStart_;  // file offset of buf_[0]
    std::vector<unsigned char> buf_;
    std::size_t pos_ = 0, len_ = 0;
    int error_ = 0;
};

}  // namespace cxr::index
