// The progress of an indexing run, one line on a terminal updated in place.
#pragma once

#include <chrono>

#include "ingest/indexer.h"

namespace cxr::tool {

class ProgressLine {
public:
    // Shows nothing unless enabled (standard error is a terminal), and
    // nothing in the run's first second.
    explicit ProgressLine(bool enabled);
    void update(const cxr::index::IndexProgress &p);
    // Removes the line, before another message or at the end.
    void clear();

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace cxr::tool
