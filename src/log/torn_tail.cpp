// A log left ending in the first bytes of a frame: what a kill or a power
// loss during an append can leave. A frame appended behind such a tail
// could not be read, so writers cut it off first.
#include "log/log_internal.h"
#include "util/file_port.h"

namespace cxr::detail {

bool cutTornTail(std::FILE *fp, long wholeEnd) {
    const long length = cxr::port::fileLength(fp);
    if (length < 0) return false;
    return length <= wholeEnd || cxr::port::truncateTo(fp, wholeEnd);
}

}  // namespace cxr::detail
