#include "ingest/file_tail.h"

#include <cerrno>

#include "cxr/cxrlog.h"
#include "text/fnv_hash.h"

namespace cxr::index {
namespace {

// The longest a frame is as it lies in a log.
constexpr int64_t kFrameMax = CXRLOG_HEADER_SIZE + CXR_BUF_MAX;

}  // namespace

void TailWindow::add(const cxr::Frame &frame) {
    char buf[kFrameMax];
    const int n = cxrlog_writetobuf(&frame.buf, frame.ninst, buf, sizeof buf);
    frames_.emplace_back(buf, static_cast<std::size_t>(n < 0 ? 0 : n));
    offsets_.push_back(frame.offset);
    bytes_ += static_cast<int64_t>(frames_.back().size());
    // The oldest frame goes while the others hold enough without it.
    while (frames_.size() > 1 && bytes_ - static_cast<int64_t>(frames_.front().size()) >= kTailBytes) {
        bytes_ -= static_cast<int64_t>(frames_.front().size());
        frames_.pop_front();
        offsets_.pop_front();
    }
}

std::optional<FileTail> TailWindow::tail() const {
    if (frames_.empty()) return std::nullopt;
    cxr::text::Fnv1a64 h;
    for (const std::string &f : frames_) h.add(f);
    return FileTail{offsets_.front(), static_cast<int64_t>(h.value())};
}

void TailWindow::clear() {
    frames_.clear();
    offsets_.clear();
    bytes_ = 0;
}

TailCheck checkTail(int fd, int64_t indexedTo, const FileTail &tail, TailWindow &window) {
    window.clear();
    if (tail.offset < 0 || tail.offset >= indexedTo || indexedTo - tail.offset > kTailBytes + kFrameMax)
        return TailCheck::Changed;
    cxr::FrameReader reader = cxr::FrameReader::ofFile(fd, tail.offset, indexedTo, kTailBytes + kFrameMax);
    cxr::Frame frame;
    int64_t frameEnd = tail.offset;  // of the last frame read
    for (;;) {
        switch (reader.next(frame)) {
            case cxr::Step::Frame:
                window.add(frame);
                frameEnd = frame.offset + CXRLOG_HEADER_SIZE + frame.buf.buflen;
                continue;
            case cxr::Step::End:
                // Ended at indexedTo, not where the file ends short of it.
                if (frameEnd == indexedTo && window.tail() == tail) return TailCheck::Holds;
                window.clear();
                return TailCheck::Changed;
            case cxr::Step::ReadError:
                window.clear();
                errno = reader.error();
                return TailCheck::ReadError;
            case cxr::Step::CutShort:
            case cxr::Step::BadHeader:
                window.clear();
                return TailCheck::Changed;
        }
    }
}

}  // namespace cxr::index
