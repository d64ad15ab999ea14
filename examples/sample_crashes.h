// The crashes of a fictitious game, encoded as its crash handler would:
// the frames of the sample crash log examples/crash.log, the same crashes
// from other builds and versions, and per-signature logs laid out as
// cxrsplit files them. Shared by the example writer, tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cxr/cxr.h"

namespace cxr::examples {

struct SampleFrame {
    cxr_buf_t buf;
    uint32_t ninst;  // instance count
};

// The frames of the sample crash log, in order.
std::vector<SampleFrame> sampleFrames();

// The sample crashes as build `build` of the game sends them in session
// type `session`, version major.minor: the modules' checksums differ per
// build, so each build's stacks have signatures of their own. A variant
// other than 0 changes the register values in the records (not their
// signatures), as the same crash on another player's machine would.
std::vector<SampleFrame> buildFrames(uint32_t build, uint16_t session, uint16_t major, uint16_t minor,
                                     uint32_t variant = 0);

// The sample usage examples/usage.csv, as the game's telemetry counts
// it: a week of daily sessions, users and minutes of play for the session
// types and versions of the sample crash log, as CSV with a header. The
// beta's fourth day is missing, as a day the telemetry lost.
std::string sampleUsageCsv();

// The per-signature log that cxrsplit files a record under, relative to
// the crash directory ("3/1.2/bin/0A1B-2C3D.bin"); empty when the record
// does not decode.
std::string treePath(const cxr_buf_t &buf);

// Appends the frames to their per-signature logs under dir, making the
// folders they need. False when a record does not decode or a write fails.
bool appendToTree(const std::string &dir, const std::vector<SampleFrame> &frames);

}  // namespace cxr::examples
