// The frame format: a 12-byte header (tag 0x2316, instance count, payload
// length, each 32-bit little-endian) and 0 to 512 payload bytes.
#include "log/log_internal.h"
#include "util/byte_cursor.h"

namespace cxr::detail {

void putFrameHeader(unsigned char *p, uint32_t ninst, uint32_t buflen) {
    le32Put(p, CXR_LOG_TAG);
    le32Put(p + 4, ninst);
    le32Put(p + 8, buflen);
}

FrameHeader getFrameHeader(const unsigned char *p) { return FrameHeader{le32Get(p), le32Get(p + 4), le32Get(p + 8)}; }

bool frameHeaderValid(const FrameHeader &h) { return h.tag == CXR_LOG_TAG && h.buflen <= CXR_BUF_MAX; }

}  // namespace cxr::detail
