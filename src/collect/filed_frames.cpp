#include "collect/filed_frames.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "cxr_cxx/frame_reader.h"
#include "tree/crash_tree.h"

namespace cxr::collect {

LogLengths logLengths(const std::string &crashDir) {
    LogLengths lengths;
    std::error_code ec;
    const std::filesystem::path root(crashDir);
    auto it = std::filesystem::recursive_directory_iterator(
        root, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        const std::string rel = it->path().lexically_relative(root).string();
        if (!tree::parseLogPath(rel)) continue;
        const auto size = it->file_size(ec);
        if (!ec) lengths[rel] = static_cast<int64_t>(size);
        ec.clear();
    }
    return lengths;
}

int64_t framesAdded(const std::string &crashDir, const LogLengths &before) {
    int64_t frames = 0;
    for (const auto &[rel, length] : logLengths(crashDir)) {
        const auto old = before.find(rel);
        int64_t from = old == before.end() ? 0 : old->second;
        if (from == length) continue;
        if (from > length) from = 0;
        // The splitter writes no links into a tree: one there is not its log.
        const int fd = open((crashDir + "/" + rel).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        FrameReader reader = FrameReader::ofFile(fd, from, length);
        Frame frame;
        while (reader.next(frame) == Step::Frame) ++frames;
        close(fd);
    }
    return frames;
}

}  // namespace cxr::collect
