#include "text/progress_line.h"

#include <utility>

#include "text/format.h"

namespace cxr::text {

namespace {

constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kInterval = std::chrono::milliseconds(200);

}  // namespace

ProgressLine::ProgressLine(bool enabled, std::FILE *out, std::function<Clock::time_point()> now)
    : enabled_(enabled), out_(out), now_(std::move(now)), start_(now_()), last_(start_) {}

bool ProgressLine::due() const {
    if (!enabled_) return false;
    const auto now = now_();
    return now - start_ >= kQuietStart && (!everShown_ || now - last_ >= kInterval);
}

void ProgressLine::update(const std::string &what, int64_t bytesDone, int64_t bytesToDo) {
    if (!due()) return;
    last_ = now_();
    const double seconds = std::chrono::duration<double>(last_ - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(bytesDone) / seconds : 0;
    const double left = rate > 0 ? static_cast<double>(bytesToDo - bytesDone) / rate : 0;
    std::fprintf(out_, "\r\033[K%s, %.1f MB/s, %.0f s left", what.c_str(), rate / 1e6, left > 0 ? left : 0);
    std::fflush(out_);
    shown_ = everShown_ = true;
}

void ProgressLine::clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    shown_ = false;
}

double ProgressLine::seconds() const { return std::chrono::duration<double>(now_() - start_).count(); }

std::string ProgressLine::rateText(int64_t bytes, double seconds) {
    return cxr::format("%.1f MB/s", seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0);
}

}  // namespace cxr::text
