// The progress of an indexing run, one line on a terminal updated in place
// (cxr::text::ProgressLine, shared with cxrsplit).
#pragma once

#include "ingest/indexer.h"
#include "text/progress_line.h"

namespace cxr::tool {

class ProgressLine {
public:
    // Shows nothing unless enabled (standard error is a terminal), and
    // nothing in the run's first second.
    explicit ProgressLine(bool enabled) : line_(enabled) {}
    void update(const cxr::index::IndexProgress &p);
    // Removes the line, before another message or at the end.
    void clear() { line_.clear(); }

private:
    cxr::text::ProgressLine line_;
};

}  // namespace cxr::tool
