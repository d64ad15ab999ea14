// The dat file cxrsplit.dat: where the last run stopped in the crash log,
// as "l:<length> o:<offset>", and where the next run starts; beside it,
// what is known of the logs read (cxrsplit.ids, log_identity.h), by which
// the log is recognised: the same one grown or cut back, a copy of one
// read earlier, or a new one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cxr/cxrlog.h"
#include "split/crash_dir.h"
#include "split/log_identity.h"

namespace cxr::split {

// Name of the progress marker in the crash directory.
inline constexpr char kDatName[] = "cxrsplit.dat";

// The most bytes a dat file is read up to: any the splitter writes fits
// well below.
inline constexpr std::size_t kDatMaxBytes = 64 * 1024;

// Path of the dat file in crashPath.
std::string datPath(const std::string &crashPath);

// Reads "l:%ld o:%ld" as the scanf family does; true only when both numbers
// are there. Bytes after the offset are ignored.
bool parseDat(std::string_view text, long &filelen, long &offset);

// The dat file text: "l:%ld o:%ld", no line end.
std::string formatDat(long filelen, long offset);

// The input log's length and the offset of the next frame to read.
struct Position {
    long filelen = 0;
    long offset = 0;
};

// The dat file of one crash directory. Each new content is written to the
// temporary twin cxrsplit.tmp (made anew and exclusively, never through a
// link), pushed to the disk, and renamed over the dat file; the rename is
// made to last by the next sync of the crash directory, which comes before
// any frame is appended behind it and before the run ends. A kill or a
// power loss at any moment leaves either the previous or the new content.
//
// A run first opens the dat file (open()): it reads the previous position,
// makes sure the dat file can be replaced, and keeps the temporary file
// open. The start position is staged in it at once, which shows that it
// can be written; a batch's commit replaces it, and a run that commits no
// batch settles it (settle()). A temporary file left uncommitted is removed
// when the object goes.
//
// The logs' states go the same way (cxrsplit.idt synced and renamed over
// cxrsplit.ids), each time just before the dat file: a kill between the
// two leaves the states one batch ahead, which the next run cuts back to
// the dat file (the batch's start is one of the marks kept). A crash
// directory without the states file (an earlier version's) goes by the
// dat file alone, as that version did, and has it from its next run on.
class DatFile {
public:
    explicit DatFile(CrashDir &dir);
    ~DatFile();
    DatFile(const DatFile &) = delete;
    DatFile &operator=(const DatFile &) = delete;

    enum class Opened {
        Fresh,       // no dat file yet
        Resumed,     // previous holds the dat file's position
        Invalid,     // the dat file does not hold two numbers
        CantWrite,   // the dat file or its temporary twin cannot be written
        NotRegular,  // a link or something else than a file is there (refusal())
        Refused,     // the states file is not one cxrsplit wrote (refusal())
    };
    Opened open(Position &previous);
    // Why the dat file or the states file was refused, and which one.
    const std::string &refusal() const { return refusal_; }
    const std::string &refusedPath() const { return refused_; }

    // The log this run reads: its name as given (for messages) and its
    // open descriptor. Called before open().
    void setLog(const std::string &name, int fd);
    // A frame the split loop read at at: the states follow the frames.
    void read(long at, const cxr_buf_t &buf) { trail_.read(at, buf); }

    enum class Resume {
        Continue,    // at offset: the previous offset, or 0 for a log replaced
        Damaged,     // the log is still the one read, but no valid frame
                     // header lies at the previous offset (offset)
        Unseekable,  // the previous offset cannot be sought to
    };

    // Where this run starts in log (filelen long now), given the previous
    // position: by the states of the logs read (log_identity.h), one line
    // on standard error when the log cannot be told. Without them, by
    // the dat file alone: at the previous offset while the log is still
    // the one read;
    // at 0 when it was replaced. A log is still the one read when the frame
    // that ends at the previous offset, found by walking the log's frames
    // from its start, is still the last frame of the per-signature log it
    // was filed to: so a damaged frame at that offset, or a log cut there,
    // does not make the run file the frames before it again. A log shorter
    // than recorded, or without a valid frame header at the previous
    // offset, that fails this test was replaced.
    // inputFd is the log's own descriptor, read by offset for the test.
    Resume resume(cxrlog_t &log, int inputFd, long filelen, const Position &previous, long &offset);

    // Writes text into the temporary file (made anew when none is open)
    // without syncing it. False, with errno the reason, when it cannot be
    // written.
    bool stage(const std::string &text);
    // The same with the states of the logs, the log read at p first.
    bool stage(const Position &p);
    // The staged temporary files, for a caller that syncs them together
    // with other files: the dat file's, and the logs' states' (-1 when none
    // is staged).
    int stagedFd() const { return next_.get(); }
    int stagedStatesFd() const { return statesNext_.get(); }
    // Renames the staged files over the states file and the dat file,
    // after syncing them unless the caller did (synced). False, with the
    // previous content kept, the temporary files removed and errno the
    // reason, when it could not.
    bool publish(bool synced);

    // Replaces the dat file's content with text (stage and publish). False,
    // with the previous content kept, when it could not be written.
    bool commit(const std::string &text) { return stage(text) && publish(false); }
    bool commit(const Position &p) { return stage(p) && publish(false); }

    // What a run that committed no batch leaves: the staged content becomes
    // the dat file's when it differs from what the dat file held at open(),
    // with the crash directory synced before the rename (so that a journal
    // an earlier run removed stays removed while the dat file moves) and
    // after it; else the temporary file goes and nothing is synced. True
    // when nothing is staged.
    bool settle();

    // Makes the last commit last, when no later sync of the crash
    // directory did.
    bool finish() { return dir_.syncIfPending(); }

    const std::string &path() const { return path_; }

private:
    // The start by the dat file alone.
    Resume resumeByDat(cxrlog_t &log, int inputFd, long filelen, const Position &previous, long &offset) const;
    // Reads the states file; false (refusal_ set) when it is refused.
    bool openStates();
    // Whether the frame of the log open at inputFd that ends at offset is
    // the last frame of its per-signature log.
    bool stillTheLogRead(int inputFd, long offset) const;

    CrashDir &dir_;
    std::string path_;
    std::string refusal_;
    std::optional<std::string> held_;  // the dat file's content at open()
    Fd next_;                          // the temporary file, staged or ready
    std::string staged_;

    std::string refused_;
    std::string logName_;
    LogFile file_;
    bool fileKnown_ = false;
    std::optional<std::vector<LogState>> states_;  // as read at open()
    std::vector<LogState> others_;                 // kept beside this run's log
    MarkTrail trail_;
    std::optional<std::string> statesHeld_;  // the states file's content at open()
    Fd statesNext_;                          // its temporary file, once staged
    std::string statesStaged_;
    long stagedOffset_ = 0;
};

}  // namespace cxr::split
