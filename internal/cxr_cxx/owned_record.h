// A decoded crash record that releases what it owns on every way out.
//
// Part of cxr_cxx, the library's internal C++ layer for the programs,
// tests and fuzzers (see internal/README.md). Not installed.
#pragma once

#include "cxr/cxr.h"

namespace cxr {

class OwnedRecord {
public:
    cxr_t cxr{};
    // What the decode gave; RESULT_INVALID while nothing was decoded.
    dp_result_t rc = RESULT_INVALID;

    OwnedRecord() = default;
    // Decodes buf (cxr_readInputStream); the result is in rc.
    explicit OwnedRecord(const cxr_buf_t &buf) : rc(cxr_readInputStream(&cxr, &buf)) {}
    OwnedRecord(const OwnedRecord &) = delete;
    OwnedRecord &operator=(const OwnedRecord &) = delete;
    ~OwnedRecord() { cxr_Destroy(&cxr); }

    // Whether the decode gave a record to work with: whole, or cut by its
    // writer to fit 512 bytes.
    bool decoded() const { return rc == RESULT_OK || rc == RESULT_TRUNCATED; }
};

}  // namespace cxr
