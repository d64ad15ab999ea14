// The last frames a file's row counts, and the check that the file still
// holds them where they were read: a per-signature log can change before
// the offset it is indexed to (cxrsplit cuts back the frames a killed run
// appended and files what its crash log holds then; an operator copies a
// log over another), and counting on from that offset would read from
// inside a frame or keep frames that are no longer there.
//
// The tail is the last whole frames before the indexed offset that hold
// at least kTailBytes (every frame of a shorter file), as where they start
// and a digest of their bytes (the 64-bit FNV-1a hash of the frames as
// cxrlog_writetobuf packs them). Its check reads those bytes alone.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "cxr_cxx/frame_reader.h"

namespace cxr::index {

// How many bytes of frames a tail holds at least (fewer in a shorter file).
inline constexpr int64_t kTailBytes = 4096;

struct FileTail {
    int64_t offset = 0;  // where the first frame of the tail starts; it ends at the indexed offset
    int64_t digest = 0;  // of the tail's bytes
    bool operator==(const FileTail &) const = default;
};

// The last frames read of a file, kept to make its tail.
class TailWindow {
public:
    // Takes the frame read next, after the ones before it.
    void add(const cxr::Frame &frame);
    // The tail of the frames taken, none before the first.
    std::optional<FileTail> tail() const;
    void clear();

private:
    std::deque<std::string> frames_;  // packed, the oldest first
    std::deque<int64_t> offsets_;
    int64_t bytes_ = 0;
};

enum class TailCheck {
    Holds,      // the tail is there, as it was; window holds its frames
    Changed,    // it is not: the file changed before indexedTo
    ReadError,  // reading failed (errno set)
};

// Reads the tail's bytes of the open file fd, which must end at indexedTo
// with whole frames, and compares their digest; on Holds, window holds the
// tail's frames (the frames read next go on from them). A tail that cannot
// be one (outside 0 to indexedTo, longer than a tail ever is) is Changed.
TailCheck checkTail(int fd, int64_t indexedTo, const FileTail &tail, TailWindow &window);

}  // namespace cxr::index
