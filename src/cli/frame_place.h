// The place of one frame of a log on a command line: "FILE@OFFSET", the
// argument by which cxrdump prints that frame alone and the form in which
// cxrtop shows a sample, so that it can be pasted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cxr::cli {

struct FramePlace {
    std::string file;
    int64_t offset = 0;
};

// "FILE@OFFSET", the offset in decimal.
std::string framePlaceText(const std::string &file, int64_t offset);

// framePlaceText of a file named relative to dir (none when dir is empty):
// the argument as given from where dir was named.
std::string framePlaceText(const std::string &dir, const std::string &file, int64_t offset);

// "FILE@OFFSET" back: a file that is not empty and an offset of 1 to 18
// decimal digits after the last @; none otherwise.
std::optional<FramePlace> parseFramePlace(std::string_view text);

}  // namespace cxr::cli
