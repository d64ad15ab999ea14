// The dat file cxrsplit.dat: where the last run stopped in the crash log,
// as "l:<length> o:<offset>", and where the next run starts.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "cxr/cxrlog.h"

namespace cxr::tool {

// Reads "l:%ld o:%ld" as the scanf family does; true only when both numbers
// are there. Bytes after the offset are ignored.
bool parseDat(std::string_view text, long &filelen, long &offset);

// The dat file text: "l:%ld o:%ld", no line end.
std::string formatDat(long filelen, long offset);

// Whether what a run writes is pushed to the disk before the dat file
// moves past it. cxrsplit always syncs; Unsynced is the baseline the
// benchmark measures the cost against.
enum class Durability { Synced, Unsynced };

// The input log's length and the offset of the next frame to read.
struct Position {
    long filelen = 0;
    long offset = 0;
};

// The dat file of one crash directory. Each new content is written to the
// temporary twin cxrsplit.tmp, pushed to the disk, and renamed over the dat
// file; the crash directory is synced after the rename. A kill or a power
// loss at any moment leaves either the previous or the new content.
//
// A run first opens the dat file (open()): it reads the previous position,
// makes sure the dat file can be replaced, and keeps the temporary file
// open for the first commit. A temporary file left uncommitted is removed
// when the object goes.
class DatFile {
public:
    explicit DatFile(const std::string &crashPath, Durability durability = Durability::Synced);
    ~DatFile();
    DatFile(const DatFile &) = delete;
    DatFile &operator=(const DatFile &) = delete;

    enum class Opened {
        Fresh,      // no dat file yet
        Resumed,    // previous holds the dat file's position
        Invalid,    // the dat file does not hold two numbers
        CantWrite,  // the dat file or its temporary twin cannot be written
    };
    Opened open(Position &previous);

    enum class Resume {
        Continue,    // at offset: the previous offset, or 0 for a log replaced
        Damaged,     // the log is still the one read, but no valid frame
                     // header lies at the previous offset (offset)
        Unseekable,  // the previous offset cannot be sought to
    };

    // Where this run starts in log (filelen long now), given the previous
    // position. At the previous offset while the log is still the one read;
    // at 0 when it was replaced. A log is still the one read when the frame
    // that ends at the previous offset, found by walking the log's frames
    // from its start, is still the last frame of the per-signature log it
    // was filed to: so a damaged frame at that offset, or a log cut there,
    // does not make the run file the frames before it again. A log shorter
    // than recorded, or without a valid frame header at the previous
    // offset, that fails this test was replaced.
    Resume resume(cxrlog_t &log, long filelen, const Position &previous, long &offset) const;

    // Replaces the dat file's content with text. False, with the previous
    // content kept, when it could not be written.
    bool commit(const std::string &text);
    bool commit(const Position &p) { return commit(formatDat(p.filelen, p.offset)); }

    const std::string &path() const { return path_; }

private:
    // Whether the frame of the log at logPath that ends at offset is the
    // last frame of its per-signature log.
    bool stillTheLogRead(const std::string &logPath, long offset) const;

    struct Closer {
        void operator()(std::FILE *fp) const { std::fclose(fp); }
    };
    using File = std::unique_ptr<std::FILE, Closer>;

    Durability durability_;
    std::string dir_;
    std::string path_;
    std::string tempPath_;
    File next_;  // the temporary file, while open() has it ready
};

}  // namespace cxr::tool
