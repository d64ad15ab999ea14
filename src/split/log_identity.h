// What cxrsplit knows of the crash logs it has read, kept beside the dat
// file in crash_dir/cxrsplit.ids, and how it recognises a log it is given
// again: the same file grown, the same file cut back, a copy of it, or a
// new log.
//
// The dat file says where the last run stopped, but not in which log. Each
// log read is kept here by its device and inode, a digest of the name it
// had (the real path of the open file), how far it was filed (the dat
// file's length and offset) and digests of the bytes filed: the running
// digest of every frame from the log's start up to each of a few frame
// ends (the marks) -- the first frame's end, the offset where the last
// batch started, and the ends of the last frames filed (256 of the log
// last read, 32 of the others), the offset itself among them. A frame's digest covers its tag, length and payload
// but not its instance count, which a folding writer raises in place.
//
//   cxrsplit logs 1
//   log <dev> <inode> <name digest> <length> <offset> <marks>
//   mark <frame end> <digest of the frames up to it>
//   ...
//
// The first log is the one the last run read (the dat file describes it);
// at most kMaxLogs are kept, the least recent dropped. A log whose inode
// was seen rewritten keeps its entry as device and inode 0 (its content
// only, for the copies of it that may still come).
//
// Recognising log X: X's frames are read from its start and digested up
// to the marks of an entry E; X is verified up to the last mark whose
// digest agrees. X "holds E" when verified up to E's offset; X "lies
// within E" when it is verified up to a mark and has no whole frame past
// it (it was cut back, or is an older copy). The first rule that applies:
//  1. E has X's device and inode (the same file):
//     holds E: the same log, grown or not: go on at E's offset;
//     lies within E: cut back (a partial or a whole last frame, an older
//       copy written over it, within the last frames marked): go on at
//       its verified end, filing nothing;
//     else rewritten in place (copytruncate, a writer that started
//       again), or cut back and grown again before this run: read from
//       its start, said on standard error when its first frames are
//       those filed (which of the two it was cannot be told).
//  2. E, the most recent entry with X's name, is another file (X took the
//     place of E: rename and create, a file moved over):
//     lies within E: an older copy moved in: go on at its verified end;
//     else a new log: read from its start (said on standard error when
//       it begins with the frames filed from E).
//  3. X holds some E, or lies within it (the most recent such E): a copy
//     of that log under another name (copytruncate's rotated copy): go on
//     at E's offset, or at X's verified end.
//  4. Otherwise a log never read: from its start.
// What the rules replace of E's entry (rule 1 but for the same log) is
// kept as an entry of no file, for the copies of it that may come.
// Every rule errs to filing again when it cannot tell. What no rule can
// tell: a log rewritten in place with exactly the frames already filed
// from it, in the same order (the same crash repeated, counts aside), is
// taken for the same log; a new log at the old name that is still no
// longer than the frames it repeats is taken for an older copy, and a new
// log repeating every frame of a log read earlier under another name is
// taken for a copy of it.
//
// The common case is checked first, by a bounded read: X is E's file,
// not shorter than E's offset, and the frames ending at E's marks are
// read by offset (pread), each carried from the digest of the mark
// before it, so that each one's own bytes are compared (a few hundred
// frames, whatever the log's length). When they agree, with the first
// frame and the one ending at E's offset among them, X holds E without
// reading the rest. That check is left for the full read from X's start
// (and the rules above) when any frame differs or is missing, when the
// last frame filed is not checked, and when the marks leave a stretch
// unchecked (between the first frame and the recent ones) and the frames
// checked are all alike (the same crash repeated, where a log rewritten
// in place is likeliest to repeat them). Only the full read tells apart:
// a log rewritten in place whose first frame and last frames filed are
// byte for byte those filed, at the same offsets, not all alike, but with
// other frames between them; the cheap check takes it for the same log.
//
// Cost: a run on the same log grown reads its first frame and its last
// frames filed; any other recognition reads the log from its start up
// to the offset filed (once per entry compared, most stopping at the
// first frame), digesting it at about a byte a cycle.
//
// The file is read as hostile input (anyone who can write in the crash
// directory can write it): bounded in size and parsed strictly.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "cxr/cxr.h"

namespace cxr::split {

inline constexpr char kLogStatesName[] = "cxrsplit.ids";
// Written first and renamed over it.
inline constexpr char kLogStatesTempName[] = "cxrsplit.idt";
inline constexpr std::size_t kMaxLogs = 16;
// The recent frame ends kept of the log last read, and of the others.
inline constexpr std::size_t kRecentMarks = 256;
inline constexpr std::size_t kOthersRecentMarks = 32;
// The first frame, the last batch's start and the recent frames.
inline constexpr std::size_t kMaxMarks = kRecentMarks + 2;
inline constexpr std::size_t kLogStatesMaxBytes = 64 * 1024;

// The running digest of frames from a log's start up to at.
struct Mark {
    long at = 0;
    uint64_t digest = 0;
    bool operator==(const Mark &) const = default;
};

// What is known of one log.
struct LogState {
    uint64_t dev = 0, ino = 0;  // both 0: no longer a file of its own
    uint64_t name = 0;          // digest of its real path; 0 when unknown
    long length = 0, offset = 0;
    std::vector<Mark> marks;  // increasing; the last one at offset (when offset > 0)
    bool attached() const { return dev != 0 || ino != 0; }
    bool operator==(const LogState &) const = default;
};

std::string formatLogStates(const std::vector<LogState> &logs);

// Reads the text strictly: false, with "line N: why", for anything
// formatLogStates would not have written.
bool parseLogStates(std::string_view text, std::vector<LogState> &logs, std::string &why);

// The digest of the frames up to a place, carried one frame further.
uint64_t digestFrame(uint64_t digest, const cxr_buf_t &buf);
// The digest of no frames.
uint64_t emptyDigest();

// The marks of the log being read: where a run starts, then every frame
// it reads, so that the state at any frame end reached can be written.
class MarkTrail {
public:
    // Starts at start, the marks known up to it (start's own the last of
    // them when start > 0); false marks unknown.
    void begin(long start, std::vector<Mark> known, bool ok = true);
    // A frame read at at: carries the digest on when it starts where the
    // trail ends; one read again (handed back) is passed over.
    void read(long at, const cxr_buf_t &buf);
    // The marks up to at, a frame end reached (or the start); false when
    // at is none of those.
    bool marksAt(long at, std::vector<Mark> &marks) const;
    // at is now where the dat file stands: kept as a mark, the older
    // recent ones dropped.
    void committed(long at);

private:
    bool ok_ = true;
    long end_ = 0;
    uint64_t digest_ = 0;
    Mark first_{};
    Mark committed_{};
    std::deque<Mark> marks_;  // increasing: the recent and those not yet committed
};

// The facts of the open log X.
struct LogFile {
    int fd = -1;
    uint64_t dev = 0, ino = 0, name = 0;
    long length = 0;
};
// Reads them from fd; false when it cannot be measured.
bool describeLog(int fd, LogFile &file);

// What recognise() found.
struct Recognised {
    enum class Kind {
        Unknown,  // no state kept yet: the dat file alone decides
        Resume,   // at start, with trail's marks
    } kind = Kind::Unknown;
    long start = 0;
    std::vector<Mark> marks;       // the marks of X up to start
    std::vector<LogState> others;  // the states kept beside X's
    std::string note;              // for standard error, when not ""
};

// Recognises X among logs (the first of which the dat file, at previous,
// describes) by the rules above. fromDat: X is the log the dat file
// describes but whose kept state lags it (or there is none): the caller
// goes by the dat file and calls marksUpTo for the marks.
Recognised recognise(const std::vector<LogState> &logs, long previousLength, long previousOffset, const LogFile &file);

// The marks of X's frames up to at, read from its start: false when no
// frame of X ends there.
bool marksUpTo(const LogFile &file, long at, std::vector<Mark> &marks);

}  // namespace cxr::split
