#include "cxrindex/progress_line.h"

#include <cstdio>

namespace cxr::tool {

using Clock = std::chrono::steady_clock;

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled), start_(Clock::now()), last_(start_) {}

void ProgressLine::update(const cxr::index::IndexProgress &p) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = static_cast<double>(p.bytesDone) / seconds;
    const double left = rate > 0 ? static_cast<double>(p.bytesToRead - p.bytesDone) / rate : 0;
    std::fprintf(stderr, "\r\033[Kcxrindex: %lld/%lld files, %lld frames, %.1f MB/s, %.0f s left",
                 static_cast<long long>(p.filesDone), static_cast<long long>(p.filesToRead),
                 static_cast<long long>(p.framesDone), rate / 1e6, left > 0 ? left : 0);
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    shown_ = false;
}

}  // namespace cxr::tool
