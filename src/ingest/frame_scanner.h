// The former names of the frame reader (cxr_cxx/frame_reader.h), kept
// only until the sample report of cxrtop reads through cxr::FrameReader
// itself; nothing else may include this header.
#pragma once

#include <cstdint>

#include "cxr_cxx/frame_reader.h"

namespace cxr::index {

using ScanStep = cxr::Step;
using ScannedFrame = cxr::Frame;

// A file read by offset from start up to end, as cxr::FrameReader::ofFile.
class FrameScanner : public cxr::FrameReader {
public:
    FrameScanner(int fd, int64_t start, int64_t end) : cxr::FrameReader(cxr::FrameReader::ofFile(fd, start, end)) {}
};

}  // namespace cxr::index
