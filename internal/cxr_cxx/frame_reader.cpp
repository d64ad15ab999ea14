// The reader of crash logs, frame by frame.
//
// A log is outside data: a client we do not control wrote it, and it may
// be cut short, overwritten or still growing while it is read. So the
// reader never trusts a length it has not checked: the header's stated
// payload length is checked against the frame format's bound before a
// byte of payload is copied, the buffer never grows past its size at
// construction (at least one largest frame), and a file is read no
// further than the end taken when the reader was made.
#include "cxr_cxx/frame_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "cxr/cxrlog.h"
#include "log/log_internal.h"

namespace cxr {
namespace {

constexpr std::size_t kHeader = CXRLOG_HEADER_SIZE;
constexpr std::size_t kMaxFrame = kHeader + CXR_BUF_MAX;
constexpr int64_t kNoEnd = std::numeric_limits<int64_t>::max();

}  // namespace

FrameReader::FrameReader(Source source, int fd, int64_t start, int64_t end, std::size_t bufferSize)
    : source_(source),
      fd_(fd),
      end_(end),
      ended_(start >= end),
      bufStart_(start),
      buf_(std::max(bufferSize, kMaxFrame)) {}

FrameReader FrameReader::ofFile(int fd, int64_t start, int64_t end, std::size_t bufferSize) {
    // No larger a buffer than the bytes to read: a small log costs no
    // clearing of a large buffer it would never fill.
    if (end > start)
        bufferSize = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(bufferSize), end - start));
    FrameReader reader(Source::File, fd, start, end, bufferSize);
    if (!reader.ended_) posix_fadvise(fd, start, end - start, POSIX_FADV_SEQUENTIAL);
    return reader;
}

FrameReader FrameReader::ofStream(int fd, std::size_t bufferSize) {
    return FrameReader(Source::Stream, fd, 0, kNoEnd, bufferSize);
}

FrameReader FrameReader::ofBytes(std::string_view bytes) {
    FrameReader reader(Source::Memory, -1, 0, 0, 0);
    reader.buf_.assign(bytes.begin(), bytes.end());
    reader.len_ = bytes.size();
    reader.end_ = static_cast<int64_t>(bytes.size());
    reader.ended_ = true;
    return reader;
}

FrameReader::FrameReader(FrameReader &&other) noexcept
    : source_(other.source_),
      fd_(std::exchange(other.fd_, -1)),
      ownsFd_(std::exchange(other.ownsFd_, false)),
      end_(other.end_),
      ended_(other.ended_),
      bufStart_(other.bufStart_),
      buf_(std::move(other.buf_)),
      pos_(other.pos_),
      len_(other.len_),
      error_(other.error_),
      done_(other.done_),
      last_(other.last_) {
    other.pos_ = other.len_ = 0;
}

FrameReader &FrameReader::operator=(FrameReader &&other) noexcept {
    if (this != &other) {
        if (ownsFd_) close(fd_);
        source_ = other.source_;
        fd_ = std::exchange(other.fd_, -1);
        ownsFd_ = std::exchange(other.ownsFd_, false);
        end_ = other.end_;
        ended_ = other.ended_;
        bufStart_ = other.bufStart_;
        buf_ = std::move(other.buf_);
        pos_ = std::exchange(other.pos_, 0);
        len_ = std::exchange(other.len_, 0);
        error_ = other.error_;
        done_ = other.done_;
        last_ = other.last_;
    }
    return *this;
}

FrameReader::~FrameReader() {
    if (ownsFd_) close(fd_);
}

bool FrameReader::ensure(std::size_t need) {
    if (len_ - pos_ >= need || ended_) return true;
    // Keep the unread bytes at the front, then read on behind them.
    std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
    bufStart_ += static_cast<int64_t>(pos_);
    len_ -= pos_;
    pos_ = 0;
    // A file fills the whole buffer, for few and large reads; a stream
    // stops once the bytes asked for are there, so that a frame is given
    // as soon as it has arrived.
    while (!ended_ && len_ < buf_.size() && (source_ == Source::File || len_ < need)) {
        const int64_t at = bufStart_ + static_cast<int64_t>(len_);
        std::size_t want = buf_.size() - len_;
        ssize_t got;
        if (source_ == Source::File) {
            want = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(want), end_ - at));
            got = pread(fd_, buf_.data() + len_, want, at);
        } else {
            got = read(fd_, buf_.data() + len_, want);
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        if (got == 0) {  // the stream's end, or a file cut shorter meanwhile
            end_ = at;
            ended_ = true;
            break;
        }
        len_ += static_cast<std::size_t>(got);
        if (source_ == Source::File && bufStart_ + static_cast<int64_t>(len_) >= end_) ended_ = true;
    }
    return true;
}

Step FrameReader::next(Frame &frame) {
    frame.offset = offset();
    if (done_) return last_;
    const auto finish = [this](Step step) {
        done_ = true;
        last_ = step;
        return step;
    };
    if (!ensure(kHeader)) return finish(Step::ReadError);
    if (len_ == pos_) return finish(Step::End);
    if (len_ - pos_ < kHeader) return finish(Step::CutShort);
    const detail::FrameHeader h = detail::getFrameHeader(buf_.data() + pos_);
    if (!detail::frameHeaderValid(h)) return finish(Step::BadHeader);
    // Valid, the stated length is at most CXR_BUF_MAX: the frame fits the buffer.
    const std::size_t size = kHeader + h.buflen;
    if (!ensure(size)) return finish(Step::ReadError);
    if (len_ - pos_ < size) return finish(Step::CutShort);
    frame.ninst = h.ninst;
    frame.buf.buflen = h.buflen;
    if (h.buflen != 0) std::memcpy(frame.buf.buf, buf_.data() + pos_ + kHeader, h.buflen);
    pos_ += size;
    return Step::Frame;
}

FrameWalk walkFramesTo(int fd, int64_t offset, int64_t end) {
    FrameWalk walk;
    int64_t at = 0;
    while (at < offset) {
        if (end - at < static_cast<int64_t>(kHeader)) return walk;  // past the last whole header
        unsigned char header[kHeader];
        ssize_t got;
        do {
            got = pread(fd, header, kHeader, at);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return {Step::ReadError, at, errno};
        if (static_cast<std::size_t>(got) < kHeader) return walk;  // the file was cut shorter meanwhile
        const detail::FrameHeader h = detail::getFrameHeader(header);
        if (!detail::frameHeaderValid(h)) return {Step::BadHeader, at, 0};
        at += static_cast<int64_t>(kHeader + h.buflen);
    }
    if (at == offset) walk.step = Step::Frame;
    walk.at = at;
    return walk;
}

std::unique_ptr<FrameReader> openLogFile(const std::string &path, std::string &why) {
    // The library's log handle takes no longer path; the programs keep its limit.
    if (path.size() >= CXRLOG_PATH_MAX) {
        why = "path is empty or longer than 254 characters";
        return nullptr;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    const int fault = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (fault != 0) {
        why = std::strerror(fault);
        close(fd);
        return nullptr;
    }
    std::unique_ptr<FrameReader> reader;
    if (S_ISREG(st.st_mode))
        reader.reset(new FrameReader(FrameReader::ofFile(fd, 0, static_cast<int64_t>(st.st_size))));
    else
        reader.reset(new FrameReader(FrameReader::ofStream(fd)));
    reader->ownsFd_ = true;
    return reader;
}

}  // namespace cxr
