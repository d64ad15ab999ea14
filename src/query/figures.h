// The figures of a row of the top-crashers table, whether the row is one
// bucket or one title's buckets merged: sums, breakdowns, comments, the
// sample frame and its stack; and the order its breakdowns are shown in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cxr_cxx/stack_frame.h"
#include "ingest/record_facts.h"

namespace cxr::index {

struct NamedCount {
    std::string name;
    int64_t count = 0;
};

struct FramePlace {
    std::string file;  // relative to the crash directory
    int64_t offset = 0;
};

// A frame of a row with the version of its bucket.
struct SampleFrame {
    FramePlace place;
    uint16_t major = 0, minor = 0;
};

// An attribute of crashes against a row (correlations.h): crashes with it
// in the row and in the selection, and its shares of each, 0 to 1.
struct Correlation {
    std::string kind, value;
    int64_t inRow = 0, overall = 0;
    double inRowShare = 0, overallShare = 0, difference = 0;  // difference: inRowShare - overallShare
};

struct Figures {
    int64_t count = 0;    // crashes: the instance counts summed
    int64_t frames = 0;   // frames that decoded
    int64_t damaged = 0;  // frames that did not
    double share = 0;     // of the selection's crashes, 0 to 1
    uint32_t code = 0;    // of the sample
    std::string codeName;
    std::optional<int64_t> firstSeen, lastSeen;  // seconds since the epoch
    std::vector<NamedCount> codes;               // crashes per code (name: the code in decimal)
    std::vector<NamedCount> platforms;           // by id, ascending
    std::vector<NamedCount> languages;           // by id, ascending
    std::vector<NamedCount> adapters;            // largest first
    std::vector<NamedCount> systems;             // largest first
    std::vector<std::string> comments;           // at most kCommentsKept
    std::optional<FramePlace> sample;            // a bucket's first frame; a title's latest of its newest version
    std::vector<cxr::StackFrame> stack;          // the sample's
    std::vector<SampleFrame> samples;            // a title's, full detail: the latest frame of each newest version
    std::optional<std::vector<Correlation>> correlations;  // when asked for (correlations.h)
};

// Orders the breakdowns as the rows show them: platforms and languages by
// id, codes, adapters and systems largest first (ties by name).
void sortBreakdowns(Figures &figures);

}  // namespace cxr::index
