#include "cxrsplit/dat_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cxr_cxx/files.h"
#include "cxr_cxx/frame_reader.h"
#include "cxr_cxx/owned_record.h"
#include "cxrsplit/cxrsplit_options.h"
#include "cxrsplit/splitter.h"

namespace cxr::tool {

namespace {

// Written first and renamed over the dat file. Same length as kDatName,
// so the dat file path check covers it.
constexpr char kDatTempName[] = "cxrsplit.tmp";
static_assert(sizeof kDatTempName == sizeof kDatName);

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

std::string readAll(std::FILE *fp) {
    std::string text;
    char chunk[256];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, fp)) > 0) text.append(chunk, n);
    return text;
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

DatFile::DatFile(const std::string &crashPath, Durability durability)
    : durability_(durability), dir_(crashPath), path_(datPath(crashPath)), tempPath_(crashPath + "/" + kDatTempName) {}

DatFile::~DatFile() {
    if (next_ != nullptr) {
        next_.reset();
        std::remove(tempPath_.c_str());
    }
}

DatFile::Opened DatFile::open(Position &previous) {
    Opened opened = Opened::Fresh;
    if (File old{std::fopen(path_.c_str(), "r")}) {
        const std::string text = readAll(old.get());
        old.reset();
        if (!parseDat(text, previous.filelen, previous.offset)) return Opened::Invalid;
        // The dat file must be writable itself, not only replaceable.
        if (File check{std::fopen(path_.c_str(), "r+")}; check == nullptr) return Opened::CantWrite;
        opened = Opened::Resumed;
    }
    next_.reset(std::fopen(tempPath_.c_str(), "w"));
    if (next_ == nullptr) return Opened::CantWrite;
    return opened;
}

DatFile::Resume DatFile::resume(cxrlog_t &log, long filelen, const Position &previous, long &offset) const {
    offset = previous.offset;
    const bool shorter = filelen < previous.filelen;
    // A shorter log was cut or replaced: cut behind the frames filed (the
    // way past a damaged frame), it is read on from there.
    if (shorter && !(previous.offset <= filelen && stillTheLogRead(log.path, previous.offset))) {
        offset = 0;  // read it again from its start, without touching it
        return Resume::Continue;
    }
    switch (cxrlog_seek(&log, previous.offset)) {
        case RESULT_OK:
        case RESULT_NOT_AVAILABLE:
            return Resume::Continue;
        case RESULT_FAILED:
            if (shorter || stillTheLogRead(log.path, previous.offset)) return Resume::Damaged;
            offset = 0;  // no frame starts there: the log was replaced
            return Resume::Continue;
        default:
            return Resume::Unseekable;
    }
}

bool DatFile::stillTheLogRead(const std::string &logPath, long offset) const {
    if (offset <= 0) return false;  // nothing was filed from this log
    std::string why;
    const std::unique_ptr<cxr::FrameReader> log = cxr::openLogFile(logPath, why);
    if (log == nullptr) return false;
    cxr::Frame frame;
    long end = 0;
    while (end < offset && log->next(frame) == cxr::Step::Frame)
        end = frame.offset + CXRLOG_HEADER_SIZE + static_cast<long>(frame.buf.buflen);
    if (end != offset) return false;

    const cxr::OwnedRecord rec(frame.buf);
    if (!rec.decoded()) return false;  // never filed
    const std::unique_ptr<cxr::FrameReader> filed = cxr::openLogFile(perSignatureLog(dir_, rec.cxr), why);
    if (filed == nullptr) return false;
    cxr::Frame last, next;
    bool any = false;
    while (filed->next(next) == cxr::Step::Frame) {
        last = next;
        any = true;
    }
    return any && last.ninst == frame.ninst && last.buf.buflen == frame.buf.buflen &&
           std::memcmp(last.buf.buf, frame.buf.buf, frame.buf.buflen) == 0;
}

bool DatFile::commit(const std::string &text) {
    File fp = std::move(next_);
    if (fp == nullptr) fp.reset(std::fopen(tempPath_.c_str(), "w"));
    if (fp == nullptr) return false;
    const bool synced = durability_ == Durability::Synced;
    bool ok = std::fputs(text.c_str(), fp.get()) >= 0 || text.empty();
    // The content reaches the disk before the name does: a power loss
    // leaves the previous dat file, never an empty one.
    ok = (synced ? cxr::syncData(fp.get()) : std::fflush(fp.get()) == 0) && ok;
    ok = std::fclose(fp.release()) == 0 && ok;
    if (ok) ok = std::rename(tempPath_.c_str(), path_.c_str()) == 0;
    if (!ok) {
        std::remove(tempPath_.c_str());
        return false;
    }
    // The rename reaches the disk.
    return !synced || cxr::syncDirectory(dir_);
}

}  // namespace cxr::tool
