#include "cli/frame_place.h"

namespace cxr::cli {

std::string framePlaceText(const std::string &file, int64_t offset) { return file + "@" + std::to_string(offset); }

std::string framePlaceText(const std::string &dir, const std::string &file, int64_t offset) {
    return framePlaceText(dir.empty() ? file : dir + "/" + file, offset);
}

std::optional<FramePlace> parseFramePlace(std::string_view text) {
    const auto at = text.rfind('@');
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    const std::string_view digits = text.substr(at + 1);
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    int64_t offset = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        offset = offset * 10 + (c - '0');
    }
    return FramePlace{std::string(text.substr(0, at)), offset};
}

}  // namespace cxr::cli
