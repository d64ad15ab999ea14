#include "cxrindex/progress_line.h"

#include "text/format.h"

namespace cxr::tool {

void ProgressLine::update(const cxr::index::IndexProgress &p) {
    if (!line_.due()) return;
    line_.update(cxr::format("cxrindex: %lld/%lld files, %lld frames", static_cast<long long>(p.filesDone),
                             static_cast<long long>(p.filesToRead), static_cast<long long>(p.framesDone)),
                 p.bytesDone, p.bytesToRead);
}

}  // namespace cxr::tool
