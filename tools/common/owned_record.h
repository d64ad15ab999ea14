// A decoded crash record that releases what it owns on every way out.
#pragma once

#include "cxr/cxr.h"

namespace cxr_tools {

struct OwnedRecord {
    cxr_t cxr{};
    OwnedRecord() = default;
    OwnedRecord(const OwnedRecord &) = delete;
    OwnedRecord &operator=(const OwnedRecord &) = delete;
    ~OwnedRecord() { cxr_Destroy(&cxr); }
};

}  // namespace cxr_tools
