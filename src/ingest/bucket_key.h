// A bucket of the crash index: one per-signature log's session type,
// version and signature.
#pragma once

#include <cstdint>
#include <tuple>

namespace cxr::index {

struct BucketKey {
    uint16_t session = 0, major = 0, minor = 0;
    uint32_t signature = 0;

    auto tied() const { return std::tie(session, major, minor, signature); }
    bool operator<(const BucketKey &o) const { return tied() < o.tied(); }
    bool operator==(const BucketKey &o) const { return tied() == o.tied(); }
};

}  // namespace cxr::index
