// Frame by frame through one crash log: the one reader of the programs,
// tests and fuzz checks. It owns the walk over a log's bytes (a bounded
// read buffer, the offsets, the end of the log and the faults that end it);
// the frame header's layout and validity stay with the library's frame
// format.
//
// Three sources: a file read by offset between a start and an end fixed
// when the reader is made (the indexer, the programs' log files); a file
// descriptor that cannot seek, read on until it reports its end (standard
// input); bytes in memory (fuzz checks, tests).
//
// Part of cxr_cxx, the library's internal C++ layer for the programs,
// tests and fuzzers (see internal/README.md). Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cxr/cxr.h"

namespace cxr {

// What one step through a log met.
enum class Step {
    Frame,      // a whole frame: buf, ninst and offset are set
    End,        // the log ended cleanly after its last frame
    CutShort,   // the log ends inside a frame (at offset)
    BadHeader,  // no valid frame header at offset
    ReadError,  // reading failed at offset (the errno is FrameReader::error())
};

struct Frame {
    int64_t offset = 0;  // where the frame (or the fault) starts
    uint32_t ninst = 0;
    cxr_buf_t buf{};
};

class FrameReader {
public:
    // The read buffer of a file: large reads keep the indexer fast.
    static constexpr std::size_t kFileBuffer = std::size_t{1} << 20;
    // The read buffer of a stream.
    static constexpr std::size_t kStreamBuffer = std::size_t{64} << 10;

    // Reads the open file fd by offset (pread: its position is not used)
    // from start up to end, the file's length as the caller saw it; bytes
    // behind end wait for a later reader. fd stays the caller's. A buffer
    // smaller than one largest frame is taken as that large.
    static FrameReader ofFile(int fd, int64_t start, int64_t end, std::size_t bufferSize = kFileBuffer);
    // Reads fd on from its position until it reports its end (a pipe, a
    // terminal, standard input); offsets count from there. fd stays the
    // caller's.
    static FrameReader ofStream(int fd, std::size_t bufferSize = kStreamBuffer);
    // Reads frames packed back to back in bytes (copied).
    static FrameReader ofBytes(std::string_view bytes);

    FrameReader(FrameReader &&other) noexcept;
    FrameReader &operator=(FrameReader &&other) noexcept;
    FrameReader(const FrameReader &) = delete;
    FrameReader &operator=(const FrameReader &) = delete;
    ~FrameReader();

    // Reads the next frame into frame; after anything but Step::Frame the
    // log is done and every further call repeats that step.
    Step next(Frame &frame);
    // The errno of the failed read after Step::ReadError, else 0.
    int error() const { return error_; }

private:
    enum class Source { File, Stream, Memory };

    FrameReader(Source source, int fd, int64_t start, int64_t end, std::size_t bufferSize);
    // Makes at least need unread bytes wait in the buffer, unless the log
    // ends first; false (errno in error_) when a read fails.
    bool ensure(std::size_t need);
    // The offset of the next unread byte.
    int64_t offset() const { return bufStart_ + static_cast<int64_t>(pos_); }

    friend std::unique_ptr<FrameReader> openLogFile(const std::string &path, std::string &why);

    Source source_;
    int fd_;
    bool ownsFd_ = false;  // openLogFile's reader closes its file
    int64_t end_;          // File: the end bound; Stream: the end once seen
    bool ended_;           // nothing more to read from the source
    int64_t bufStart_;     // offset of buf_[0]
    std::vector<unsigned char> buf_;
    std::size_t pos_ = 0, len_ = 0;  // the unread bytes are buf_[pos_, len_)
    int error_ = 0;
    bool done_ = false;  // last_, a step other than Frame, was given
    Step last_ = Step::End;
};

// Where a frame may start in the log file fd (read by offset up to end):
// the frame headers from the log's start are walked, each frame stepped
// over by its stated length without a byte of its payload read, so that a
// header-like pattern inside a payload is never taken for a frame.
struct FrameWalk {
    // Frame: a frame starts at the offset asked for (its own header is left
    // to the reader to check); End: none does (the offset lies inside a
    // frame, or at or past the log's end); BadHeader: the walk met no valid
    // frame header at `at`, before the offset; ReadError: a read failed at
    // `at` (errno in error).
    Step step = Step::End;
    int64_t at = 0;
    int error = 0;
};
FrameWalk walkFramesTo(int fd, int64_t offset, int64_t end);

// Opens the log file at path and reads it whole as the file is long now
// (a pipe or device at path is read as a stream). Null, with a one-line
// reason in why, when it cannot be opened or is a directory.
std::unique_ptr<FrameReader> openLogFile(const std::string &path, std::string &why);

}  // namespace cxr
