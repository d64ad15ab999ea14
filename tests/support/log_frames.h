// Crash log frames laid out by hand, byte for byte, for every test and
// fuzz check that needs one: the header (tag, instance count, stated
// payload length, each 32-bit little-endian) and the payload. The tag and
// the stated length are the caller's, so that broken frames can be made.
#pragma once

#include <cstdint>
#include <vector>

#include "cxr/cxrlog.h"

namespace cxr::test {

// Appends v little-endian to a byte container (std::string or a vector of
// bytes).
template <class Bytes>
void putLe32(Bytes &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<typename Bytes::value_type>((v >> (8 * i)) & 0xFF));
}

// A frame: tag, count, the payload's length, then the payload (bytes
// unless the payload says otherwise).
template <class Bytes = std::vector<unsigned char>>
Bytes frame(uint32_t ninst, const Bytes &payload, uint32_t tag = CXR_LOG_TAG) {
    Bytes out;
    putLe32(out, tag);
    putLe32(out, ninst);
    putLe32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace cxr::test
