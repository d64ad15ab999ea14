#include "split/log_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>

#include "cxr/cxrlog.h"
#include "cxr_cxx/frame_reader.h"
#include "text/fnv_hash.h"

namespace cxr::split {

namespace {

constexpr std::string_view kFirstLine = "cxrsplit logs 1";

std::string hex16(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

// A plain decimal number (no sign, no leading zero) within max.
bool number(std::string_view word, uint64_t max, uint64_t &value) {
    if (word.empty() || word.size() > 20 || (word.size() > 1 && word[0] == '0')) return false;
    uint64_t v = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    value = v;
    return true;
}

bool hexWord(std::string_view word, uint64_t &value) {
    if (word.size() != 16) return false;
    uint64_t v = 0;
    for (const char c : word) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    value = v;
    return true;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at <= line.size()) {
        const std::size_t space = std::min(line.find(' ', at), line.size());
        out.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    return out;
}

// The marks kept of a trail: the first frame's end, the extra one (a
// batch's start) and the recent ones, increasing.
// The marks of a log no longer the one last read: its first and its
// recent ones.
LogState trimmed(LogState l) {
    if (l.marks.size() > kOthersRecentMarks + 1) l.marks.erase(l.marks.begin() + 1, l.marks.end() - kOthersRecentMarks);
    return l;
}

std::vector<Mark> keptMarks(const Mark &first, const Mark &extra, const std::deque<Mark> &recent, long upTo) {
    std::vector<Mark> marks;
    for (const Mark &m : recent)
        if (m.at <= upTo) marks.push_back(m);
    if (marks.size() > kRecentMarks) marks.erase(marks.begin(), marks.end() - kRecentMarks);
    for (const Mark &m : {first, extra})
        if (m.at > 0 && m.at <= upTo) marks.push_back(m);
    std::sort(marks.begin(), marks.end(), [](const Mark &a, const Mark &b) { return a.at < b.at; });
    marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
    return marks;
}

// How far X agrees with what e records.
struct Walked {
    long verified = 0;        // the last mark of e that X's frames reach with the same digest
    std::vector<Mark> marks;  // X's marks up to verified
    bool diverged = false;    // a mark of e that X disagrees with
    bool within = false;      // X has no whole frame past verified
    bool holds(const LogState &e) const { return !diverged && verified == e.offset; }
};

Walked walk(const LogFile &file, const LogState &e) {
    Walked w;
    cxr::FrameReader reader = cxr::FrameReader::ofFile(file.fd, 0, file.length);
    uint64_t digest = emptyDigest();
    long end = 0;
    Mark first{};
    std::deque<Mark> recent;
    std::size_t next = 0;  // the next mark of e to meet
    cxr::Frame frame;
    for (;;) {
        if (next == e.marks.size() && end >= e.offset) {
            // Every mark met: one more frame tells whether X goes on.
            w.within = reader.next(frame) != cxr::Step::Frame;
            return w;
        }
        if (reader.next(frame) != cxr::Step::Frame || frame.offset != end) break;
        digest = digestFrame(digest, frame.buf);
        end = static_cast<long>(frame.offset) + CXRLOG_HEADER_SIZE + static_cast<long>(frame.buf.buflen);
        const Mark m{end, digest};
        if (first.at == 0) first = m;
        recent.push_back(m);
        if (recent.size() > kRecentMarks) recent.pop_front();
        // A mark between two of X's frame ends: their frames differ.
        if (next < e.marks.size() && e.marks[next].at < end) {
            w.diverged = true;
            return w;
        }
        if (next < e.marks.size() && e.marks[next].at == end) {
            if (e.marks[next].digest != digest) {
                w.diverged = true;
                return w;
            }
            w.verified = end;
            w.marks = keptMarks(first, Mark{}, recent, end);
            ++next;
        }
    }
    w.within = end == w.verified;  // X ended there
    return w;
}

// The cheap check of X against e (the same file, not shorter than e's
// offset): each frame that ends at a mark of e is read by offset and
// carried from the digest of the mark before it (or of no frames, for the
// first), a few hundred frames at most whatever X's length. Checked: the
// frames ending at e's marks agree and X has whole frames at each. Held:
// the first frame and the one ending at e's offset among them, and either
// every frame up to the offset checked (no gap between two marks) or the
// frames checked not all alike. False leaves it to walk().
bool quickHolds(const LogFile &file, const LogState &e) {
    if (e.marks.empty() || file.length < e.offset) return false;
    // The frame that starts at a mark, and no more than a frame can hold.
    constexpr std::size_t kFrameBytes = CXRLOG_HEADER_SIZE + CXR_BUF_MAX;
    Mark previous{0, emptyDigest()};
    bool gap = false, alike = true, lastChecked = false;
    uint64_t own = 0;  // the first frame's own digest
    cxr::Frame frame;
    for (const Mark &m : e.marks) {
        cxr::FrameReader reader = cxr::FrameReader::ofFile(file.fd, previous.at, m.at, kFrameBytes);
        const cxr::Step step = reader.next(frame);
        const long end = static_cast<long>(frame.offset) + CXRLOG_HEADER_SIZE + static_cast<long>(frame.buf.buflen);
        if (step == cxr::Step::Frame && end < m.at && previous.at > 0) {
            gap = true;  // marks a stretch apart: what lies between is unchecked
        } else {
            // The first mark is the first frame's end; any other frame
            // found there is another frame.
            if (step != cxr::Step::Frame || end != m.at || digestFrame(previous.digest, frame.buf) != m.digest)
                return false;
            const uint64_t mine = digestFrame(emptyDigest(), frame.buf);
            if (previous.at == 0) own = mine;
            alike = alike && mine == own;
            lastChecked = m.at == e.offset;
        }
        previous = m;
    }
    return lastChecked && (!gap || !alike);
}

}  // namespace

std::string formatLogStates(const std::vector<LogState> &logs) {
    std::string text(kFirstLine);
    text += '\n';
    for (const LogState &l : logs) {
        text += "log " + std::to_string(l.dev) + " " + std::to_string(l.ino) + " " + hex16(l.name) + " " +
                std::to_string(l.length) + " " + std::to_string(l.offset) + " " + std::to_string(l.marks.size()) + "\n";
        for (const Mark &m : l.marks) text += "mark " + std::to_string(m.at) + " " + hex16(m.digest) + "\n";
    }
    return text;
}

bool parseLogStates(std::string_view text, std::vector<LogState> &logs, std::string &why) {
    std::vector<LogState> out;
    std::size_t lineNo = 0, at = 0, marksDue = 0;
    const auto fail = [&](const std::string &what) {
        why = "line " + std::to_string(lineNo) + ": " + what;
        return false;
    };
    if (text.size() > kLogStatesMaxBytes) return fail("longer than " + std::to_string(kLogStatesMaxBytes) + " bytes");
    while (at < text.size()) {
        ++lineNo;
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) return fail("no line end");
        const std::string_view line = text.substr(at, nl - at);
        at = nl + 1;
        for (const char c : line)
            if (c < ' ' || c > '~') return fail("a byte outside printable ASCII");
        if (lineNo == 1) {
            if (line != kFirstLine) return fail("not \"" + std::string(kFirstLine) + "\"");
            continue;
        }
        const std::vector<std::string_view> w = words(line);
        uint64_t v[6] = {};
        if (marksDue > 0) {
            LogState &l = out.back();
            if (w.size() != 3 || w[0] != "mark" || !number(w[1], LONG_MAX, v[0]) || !hexWord(w[2], v[1]))
                return fail("not \"mark <frame end> <digest>\"");
            const long markAt = static_cast<long>(v[0]);
            if (markAt == 0 || markAt > l.offset || (!l.marks.empty() && markAt <= l.marks.back().at))
                return fail("a mark out of order or past the offset");
            l.marks.push_back(Mark{markAt, v[1]});
            if (--marksDue == 0 && markAt != l.offset) return fail("the last mark is not at the offset");
            continue;
        }
        if (w.size() != 7 || w[0] != "log" || !number(w[1], UINT64_MAX, v[0]) || !number(w[2], UINT64_MAX, v[1]) ||
            !hexWord(w[3], v[2]) || !number(w[4], LONG_MAX, v[3]) || !number(w[5], LONG_MAX, v[4]) ||
            !number(w[6], kMaxMarks, v[5]))
            return fail("not \"log <dev> <inode> <name digest> <length> <offset> <marks>\"");
        if (out.size() == kMaxLogs) return fail("more than " + std::to_string(kMaxLogs) + " logs");
        LogState l;
        l.dev = v[0];
        l.ino = v[1];
        l.name = v[2];
        l.length = static_cast<long>(v[3]);
        l.offset = static_cast<long>(v[4]);
        marksDue = static_cast<std::size_t>(v[5]);
        if (l.attached())
            for (const LogState &o : out)
                if (o.dev == l.dev && o.ino == l.ino) return fail("a file named twice");
        if (marksDue > 0 && l.offset == 0) return fail("marks for an offset of 0");
        out.push_back(std::move(l));
    }
    if (lineNo == 0) return fail("empty");
    if (marksDue > 0) return fail("marks missing at the end");
    logs = std::move(out);
    return true;
}

uint64_t emptyDigest() { return cxr::text::Fnv1a64().value(); }

uint64_t digestFrame(uint64_t digest, const cxr_buf_t &buf) {
    // Tag and length as the header holds them; the count left out.
    const auto le32 = [](uint32_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF),
                           static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 24 & 0xFF)};
    };
    cxr::text::Fnv1a64 h(digest);
    h.add(le32(CXR_LOG_TAG) + le32(buf.buflen));
    h.add(std::string_view(reinterpret_cast<const char *>(buf.buf), buf.buflen));
    return h.value();
}

void MarkTrail::begin(long start, std::vector<Mark> known, bool ok) {
    ok_ = ok && (start == 0 || (!known.empty() && known.back().at == start));
    end_ = start;
    digest_ = start == 0 || !ok_ ? emptyDigest() : known.back().digest;
    first_ = known.empty() ? Mark{} : known.front();
    committed_ = start == 0 || !ok_ ? Mark{} : known.back();
    marks_.assign(known.begin(), known.end());
}

void MarkTrail::read(long at, const cxr_buf_t &buf) {
    if (!ok_ || at < end_) return;
    if (at > end_) {
        ok_ = false;  // a gap: no digest past it
        return;
    }
    digest_ = digestFrame(digest_, buf);
    end_ = at + CXRLOG_HEADER_SIZE + static_cast<long>(buf.buflen);
    const Mark m{end_, digest_};
    if (first_.at == 0) first_ = m;
    marks_.push_back(m);
}

bool MarkTrail::marksAt(long at, std::vector<Mark> &marks) const {
    if (!ok_) return false;
    if (at == 0) {
        marks.clear();
        return true;
    }
    const bool reached = std::any_of(marks_.begin(), marks_.end(), [&](const Mark &m) { return m.at == at; });
    if (!reached) return false;
    marks = keptMarks(first_, committed_, marks_, at);
    return true;
}

void MarkTrail::committed(long at) {
    for (const Mark &m : marks_)
        if (m.at == at) committed_ = m;
    // The recent marks up to at, and every one past it (read ahead).
    std::size_t upTo = 0;
    while (upTo < marks_.size() && marks_[upTo].at <= at) ++upTo;
    while (upTo > kRecentMarks) {
        marks_.pop_front();
        --upTo;
    }
}

bool describeLog(int fd, LogFile &file) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    file.fd = fd;
    file.dev = static_cast<uint64_t>(st.st_dev);
    file.ino = static_cast<uint64_t>(st.st_ino);
    file.length = static_cast<long>(st.st_size);
    // The name the open file has now, as the system resolves it.
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path);
    file.name = n > 0 && static_cast<std::size_t>(n) < sizeof path
                    ? cxr::text::fnv1a64(std::string_view(path, static_cast<std::size_t>(n)))
                    : 0;
    return true;
}

bool marksUpTo(const LogFile &file, long at, std::vector<Mark> &marks) {
    if (at == 0) {
        marks.clear();
        return true;
    }
    cxr::FrameReader reader = cxr::FrameReader::ofFile(file.fd, 0, file.length);
    uint64_t digest = emptyDigest();
    long end = 0;
    Mark first{};
    std::deque<Mark> recent;
    cxr::Frame frame;
    while (end < at && reader.next(frame) == cxr::Step::Frame && frame.offset == end) {
        digest = digestFrame(digest, frame.buf);
        end = static_cast<long>(frame.offset) + CXRLOG_HEADER_SIZE + static_cast<long>(frame.buf.buflen);
        if (first.at == 0) first = Mark{end, digest};
        recent.push_back(Mark{end, digest});
        if (recent.size() > kRecentMarks) recent.pop_front();
    }
    if (end != at) return false;
    marks = keptMarks(first, Mark{}, recent, at);
    return true;
}

namespace {

std::string cannotTell(long verified) {
    return "its frames up to offset " + std::to_string(verified) +
           " are those filed, but not the ones after them (cut back and grown, or rewritten?); read again from its "
           "start";
}

}  // namespace

Recognised recognise(const std::vector<LogState> &logs, long previousLength, long previousOffset, const LogFile &file) {
    Recognised r;
    r.kind = Recognised::Kind::Resume;
    std::vector<LogState> known = logs;
    bool headLags = false;  // the dat file moved past what is kept of its log
    if (!known.empty() && (known[0].length != previousLength || known[0].offset != previousOffset)) {
        LogState &head = known[0];
        const auto it =
            std::find_if(head.marks.begin(), head.marks.end(), [&](const Mark &m) { return m.at == previousOffset; });
        if (previousOffset == 0) {
            // The first batch of a log read from its start, undone.
            head.marks.clear();
            head.offset = 0;
            head.length = previousLength;
        } else if (it != head.marks.end()) {
            // Kept past the dat file: a batch undone after it was kept.
            head.marks.erase(it + 1, head.marks.end());
            head.offset = previousOffset;
            head.length = previousLength;
        } else {
            headLags = true;
        }
    }

    const auto own = std::find_if(known.begin(), known.end(), [&](const LogState &l) {
        return l.attached() && l.dev == file.dev && l.ino == file.ino;
    });
    for (auto it = known.begin(); it != known.end(); ++it)
        if (it != own && !(headLags && it == known.begin())) r.others.push_back(trimmed(*it));

    const auto resumeAt = [&](long start, std::vector<Mark> marks) {
        r.start = start;
        r.marks = std::move(marks);
        return r;
    };
    const auto fromStart = [&]() { return resumeAt(0, {}); };

    // 1. The same file.
    if (own != known.end()) {
        // Kept without marks (its offset lay inside a frame): as the dat
        // file says, when it describes it.
        if (own == known.begin() && (headLags || (own->offset > 0 && own->marks.empty()))) {
            r.kind = Recognised::Kind::Unknown;
            return r;
        }
        if (own->offset > 0 && own->marks.empty()) {
            r.note = "not known well enough to tell which frames were filed; read again from its start";
            return fromStart();
        }
        if (quickHolds(file, *own)) return resumeAt(own->offset, own->marks);
        const Walked w = walk(file, *own);
        if (w.holds(*own)) return resumeAt(own->offset, w.marks);
        // Cut back or rewritten: what it held before is kept for the
        // copies of it.
        LogState before = trimmed(*own);
        before.dev = before.ino = 0;
        r.others.insert(r.others.begin(), before);
        if (w.within) return resumeAt(w.verified, w.marks);
        if (w.verified > 0) r.note = cannotTell(w.verified);
        return fromStart();
    }

    // 2. Another file in its place.
    if (file.name != 0) {
        const auto there = std::find_if(known.begin(), known.end(), [&](const LogState &l) {
            return l.name == file.name && !(headLags && &l == &known[0]) && (l.offset == 0 || !l.marks.empty());
        });
        if (there != known.end()) {
            const Walked w = walk(file, *there);
            if (w.within) return resumeAt(w.verified, w.marks);
            if (w.holds(*there) && there->offset > 0)
                r.note =
                    "a new file that repeats every frame filed from the one it replaced; taken for a new "
                    "log and read from its start";
            else if (w.verified > 0)
                r.note = cannotTell(w.verified);
            return fromStart();
        }
    }

    // 3. A copy of a log read under another name.
    for (const LogState &e : known) {
        if ((headLags && &e == &known[0]) || e.marks.empty()) continue;
        const Walked w = walk(file, e);
        if (w.holds(e)) return resumeAt(e.offset, w.marks);
        if (w.within && w.verified > 0) return resumeAt(w.verified, w.marks);
    }
    // 4. A log never read.
    return fromStart();
}

}  // namespace cxr::split
