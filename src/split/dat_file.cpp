#include "split/dat_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cxr_cxx/files.h"
#include "cxr_cxx/frame_reader.h"
#include "cxr_cxx/owned_record.h"
#include "split/journal.h"
#include "split/splitter.h"

namespace cxr::split {

namespace {

// Written first and renamed over the dat file. Same length as kDatName,
// so the dat file path check covers it.
constexpr char kDatTempName[] = "cxrsplit.tmp";
static_assert(sizeof kDatTempName == sizeof kDatName);
static_assert(sizeof kLogStatesName == sizeof kDatName && sizeof kLogStatesTempName == sizeof kDatName);

// One "%ld" conversion: optional white space, an optional sign and decimal
// digits; a value out of range is clamped, as the scanf family does.
bool scanLong(const char *&p, long &value) {
    char *end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p) return false;
    value = v;
    p = end;
    return true;
}

bool scanLiteral(const char *&p, char c) {
    if (*p != c) return false;
    ++p;
    return true;
}

}  // namespace

bool parseDat(std::string_view text, long &filelen, long &offset) {
    const std::string copy(text);  // NUL-terminated for strtol
    const char *p = copy.c_str();
    long l = 0;
    long o = 0;
    if (!scanLiteral(p, 'l') || !scanLiteral(p, ':') || !scanLong(p, l)) return false;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (!scanLiteral(p, 'o') || !scanLiteral(p, ':') || !scanLong(p, o)) return false;
    filelen = l;
    offset = o;
    return true;
}

std::string formatDat(long filelen, long offset) {
    char text[64];
    std::snprintf(text, sizeof text, "l:%ld o:%ld", filelen, offset);
    return text;
}

std::string datPath(const std::string &crashPath) { return crashPath + "/" + kDatName; }

DatFile::DatFile(CrashDir &dir) : dir_(dir), path_(datPath(dir.path())) {}

DatFile::~DatFile() {
    if (next_) {
        next_.reset();
        unlinkat(dir_.fd(), kDatTempName, 0);
    }
    if (statesNext_) {
        statesNext_.reset();
        unlinkat(dir_.fd(), kLogStatesTempName, 0);
    }
}

void DatFile::setLog(const std::string &name, int fd) {
    logName_ = name;
    fileKnown_ = describeLog(fd, file_);
    trail_.begin(0, {});
}

bool DatFile::openStates() {
    OpenedAt at = openFileAt(dir_.fd(), kLogStatesName, O_RDONLY);
    refused_ = dir_.pathOf(kLogStatesName);
    switch (at.met) {
        case Met::Missing:
            return true;
        case Met::Link:
            refusal_ = "is a symbolic link";
            return false;
        case Met::Other:
            refusal_ = "not a regular file";
            return false;
        case Met::Failed:
            refusal_ = std::strerror(at.err);
            return false;
        case Met::Opened:
            break;
    }
    std::string text, why;
    std::vector<LogState> states;
    if (!readAll(at.fd.get(), kLogStatesMaxBytes, text)) {
        why = "longer than " + std::to_string(kLogStatesMaxBytes) + " bytes, or unreadable";
    } else if (parseLogStates(text, states, why)) {
        statesHeld_ = std::move(text);
        states_ = std::move(states);
        return true;
    }
    refusal_ = "not a state file cxrsplit wrote (" + why + "); delete it to go by the dat file alone";
    return false;
}

DatFile::Opened DatFile::open(Position &previous) {
    Opened opened = Opened::Fresh;
    OpenedAt old = openFileAt(dir_.fd(), kDatName, O_RDONLY);
    switch (old.met) {
        case Met::Missing:
        case Met::Failed:  // unreadable: taken for none, as ever
            break;
        case Met::Link:
            refusal_ = "is a symbolic link";
            refused_ = path_;
            return Opened::NotRegular;
        case Met::Other:
            refusal_ = "not a regular file";
            refused_ = path_;
            return Opened::NotRegular;
        case Met::Opened: {
            std::string text;
            // The crash directory is shared ground: a dat file longer than
            // any the splitter writes is invalid, not read whole.
            const bool read = readAll(old.fd.get(), kDatMaxBytes, text);
            old.fd.reset();
            if (!read || !parseDat(text, previous.filelen, previous.offset)) return Opened::Invalid;
            held_ = std::move(text);
            // The dat file must be writable itself, not only replaceable.
            if (openFileAt(dir_.fd(), kDatName, O_WRONLY).met != Met::Opened) return Opened::CantWrite;
            opened = Opened::Resumed;
            break;
        }
    }
    // Without a dat file the log is read from its start (one deleted asks
    // for that); the states are written anew.
    if (!openStates()) return Opened::Refused;
    refused_ = path_;
    if (opened == Opened::Fresh) states_.reset();
    next_ = dir_.createTemp(kDatTempName);
    if (!next_) return Opened::CantWrite;
    return opened;
}

DatFile::Resume DatFile::resume(cxrlog_t &log, int inputFd, long filelen, const Position &previous, long &offset) {
    if (!fileKnown_) fileKnown_ = describeLog(inputFd, file_);
    if (states_ && fileKnown_) {
        const Recognised found = recognise(*states_, previous.filelen, previous.offset, file_);
        others_ = found.others;
        if (!found.note.empty()) std::fprintf(stderr, "cxrsplit: %s: %s\n", logName_.c_str(), found.note.c_str());
        if (found.kind == Recognised::Kind::Resume) {
            offset = found.start;
            trail_.begin(found.start, found.marks);
            if (offset == 0) return Resume::Continue;  // read from its start, without touching it
            switch (cxrlog_seek(&log, offset)) {
                case RESULT_OK:
                case RESULT_NOT_AVAILABLE:
                    return Resume::Continue;
                case RESULT_FAILED:
                    return Resume::Damaged;  // the frames before it are filed
                default:
                    return Resume::Unseekable;
            }
        }
    }
    const Resume how = resumeByDat(log, inputFd, filelen, previous, offset);
    std::vector<Mark> marks;
    const bool known = fileKnown_ && offset >= 0 && marksUpTo(file_, offset, marks);
    trail_.begin(known ? offset : 0, marks, known);
    return how;
}

DatFile::Resume DatFile::resumeByDat(cxrlog_t &log, int inputFd, long filelen, const Position &previous,
                                     long &offset) const {
    offset = previous.offset;
    const bool shorter = filelen < previous.filelen;
    // A shorter log was cut or replaced: cut behind the frames filed (the
    // way past a damaged frame), it is read on from there.
    if (shorter && !(previous.offset <= filelen && stillTheLogRead(inputFd, previous.offset))) {
        offset = 0;  // read it again from its start, without touching it
        return Resume::Continue;
    }
    switch (cxrlog_seek(&log, previous.offset)) {
        case RESULT_OK:
        case RESULT_NOT_AVAILABLE:
            return Resume::Continue;
        case RESULT_FAILED:
            if (shorter || stillTheLogRead(inputFd, previous.offset)) return Resume::Damaged;
            offset = 0;  // no frame starts there: the log was replaced
            return Resume::Continue;
        default:
            return Resume::Unseekable;
    }
}

bool DatFile::stillTheLogRead(int fd, long offset) const {
    if (offset <= 0) return false;  // nothing was filed from this log
    // The open log itself, read by offset: its stream's place is not moved.
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    cxr::FrameReader input = cxr::FrameReader::ofFile(fd, 0, static_cast<int64_t>(st.st_size));
    cxr::Frame frame;
    long end = 0;
    while (end < offset && input.next(frame) == cxr::Step::Frame)
        end = frame.offset + CXRLOG_HEADER_SIZE + static_cast<long>(frame.buf.buflen);
    if (end != offset) return false;

    const cxr::OwnedRecord rec(frame.buf);
    if (!rec.decoded()) return false;  // never filed
    // Never through a link: one there is for the split loop to report.
    const OpenedAt filedLog = openPathAt(dir_.fd(), perSignatureLogIn(rec.cxr), O_RDONLY);
    if (filedLog.met != Met::Opened || fstat(filedLog.fd.get(), &st) != 0) return false;
    cxr::FrameReader filed = cxr::FrameReader::ofFile(filedLog.fd.get(), 0, static_cast<int64_t>(st.st_size));
    cxr::Frame last, next;
    bool any = false;
    while (filed.next(next) == cxr::Step::Frame) {
        last = next;
        any = true;
    }
    return any && last.ninst == frame.ninst && last.buf.buflen == frame.buf.buflen &&
           std::memcmp(last.buf.buf, frame.buf.buf, frame.buf.buflen) == 0;
}

bool DatFile::stage(const std::string &text) {
    if (!next_) next_ = dir_.createTemp(kDatTempName);
    if (!next_) return false;
    staged_ = text;
    if (ftruncate(next_.get(), 0) == 0 && lseek(next_.get(), 0, SEEK_SET) == 0 &&
        writeAll(next_.get(), text.data(), text.size()))
        return true;
    const KeptErrno reason;
    next_.reset();
    unlinkat(dir_.fd(), kDatTempName, 0);
    return false;
}

bool DatFile::stage(const Position &p) {
    if (fileKnown_) {
        LogState head;
        head.dev = file_.dev;
        head.ino = file_.ino;
        head.name = file_.name;
        head.length = p.filelen;
        head.offset = p.offset;
        // Marks unknown: the position alone, which the next run takes as
        // the dat file's.
        if (!trail_.marksAt(p.offset, head.marks)) head.marks.clear();
        std::vector<LogState> logs{head};
        for (const LogState &o : others_)
            if (logs.size() < kMaxLogs) logs.push_back(o);
        const std::string text = formatLogStates(logs);
        if (!statesNext_) statesNext_ = dir_.createTemp(kLogStatesTempName);
        if (!statesNext_ || ftruncate(statesNext_.get(), 0) != 0 || lseek(statesNext_.get(), 0, SEEK_SET) != 0 ||
            !writeAll(statesNext_.get(), text.data(), text.size())) {
            statesNext_.reset();
            unlinkat(dir_.fd(), kLogStatesTempName, 0);
            return false;
        }
        statesStaged_ = text;
        stagedOffset_ = p.offset;
    }
    return stage(formatDat(p.filelen, p.offset));
}

bool DatFile::publish(bool synced) {
    if (!next_) return false;
    if (statesNext_) {
        // The states go first: a kill before the dat file follows leaves
        // them a batch ahead, which the next run cuts back.
        bool ok = synced || syncFd(statesNext_.get(), true, dir_.durability());
        ok = statesNext_.close() && ok;
        if (!ok || !dir_.rename(kLogStatesTempName, kLogStatesName)) {
            unlinkat(dir_.fd(), kLogStatesTempName, 0);
            next_.reset();
            unlinkat(dir_.fd(), kDatTempName, 0);
            return false;
        }
        statesHeld_ = std::move(statesStaged_);
        trail_.committed(stagedOffset_);
    }
    // The content reaches the disk before the name does: a power loss
    // leaves the previous dat file, never an empty one.
    bool ok = synced || syncFd(next_.get(), true, dir_.durability());
    ok = next_.close() && ok;
    if (ok && dir_.rename(kDatTempName, kDatName)) {
        held_ = std::move(staged_);
        return true;
    }
    const KeptErrno reason;
    unlinkat(dir_.fd(), kDatTempName, 0);
    return false;
}

bool DatFile::settle() {
    if (!next_) return true;
    if (held_ == staged_ && (!statesNext_ || statesHeld_ == statesStaged_)) {
        next_.reset();
        unlinkat(dir_.fd(), kDatTempName, 0);
        statesNext_.reset();
        unlinkat(dir_.fd(), kLogStatesTempName, 0);
        return true;
    }
    return dir_.sync() && publish(false) && dir_.sync();
}

}  // namespace cxr::split
