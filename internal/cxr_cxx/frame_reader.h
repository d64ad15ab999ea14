// Frame by frame through one crash log: a file read through its log
// handle, or a stream such as standard input.
//
// Part of cxr_cxx, the library's internal C++ layer for the programs,
// tests and fuzzers (see internal/README.md). Not installed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cxr/cxr.h"

namespace cxr {

// What one step through a log met.
enum class Step {
    Frame,      // a whole frame: buf, ninst and offset are set
    End,        // the log ended cleanly after its last frame
    CutShort,   // the log ends inside a frame (at offset)
    BadHeader,  // no valid frame header at offset, or the read failed there
};

struct Frame {
    long offset = 0;  // where the frame (or the fault) starts
    uint32_t ninst = 0;
    cxr_buf_t buf{};
};

class FrameReader {
public:
    virtual ~FrameReader() = default;
    // Reads the next frame into frame; after anything but Step::Frame the
    // log is done.
    virtual Step next(Frame &frame) = 0;
};

// Opens a log file. Null, with a one-line reason in why, when the file
// cannot be opened.
std::unique_ptr<FrameReader> openLogFile(const std::string &path, std::string &why);

// Frames read one at a time from an open stream (standard input), which
// stays open.
std::unique_ptr<FrameReader> streamLog(std::FILE *fp);

// Frames packed back to back in bytes, read as streamLog reads a stream.
std::unique_ptr<FrameReader> memoryLog(std::string bytes);

}  // namespace cxr
