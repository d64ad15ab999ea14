// The split loop of cxrsplit: every frame from the input log's current
// place to its end (or the first failure) is appended to its
// per-signature log, and the dat file moves past it, a batch at a time.
//
// A batch is read first: up to BatchLimits' frames, bytes, time or logs,
// each frame decoded and its folders and log looked at (never through a
// link). Then, in this order:
//   1. the journal (journal.h) records how long each log the batch
//      touches is, and where the dat file will be once it is done; it and
//      its name reach the disk;
//   2. the frames are appended in input order, each log kept open for the
//      batch, the missing folders and logs made as they are needed;
//   3. every log appended to, every folder that got a new name, and the
//      dat file's next content and the logs' states, written to their
//      temporary files, are synced (several at once; from
//      kSyncFileSystemFrom files on, with one sync of the file system,
//      crash_dir.h);
//   4. the dat file's new content is renamed in (dat_file.h); the crash
//      directory is synced before the next batch's first append or the
//      end of the run, and the journal is removed at the end of the run.
// A frame that fails ends the run as it always did: the frames before it
// are filed, the dat file stops at it, and one line on standard error
// names it, the file and the reason. A batch that fails after its frames
// were appended is undone from its journal; should that fail too, the
// journal stays, and a second line says what the next run does with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "cxr/cxr.h"
#include "cxr/cxrlog.h"
#include "split/crash_dir.h"
#include "split/dat_file.h"
#include "split/journal.h"

namespace cxr::split {

// Mode of every directory cxrsplit makes.
inline constexpr unsigned kDirMode = 0755;

// The per-signature log of a record relative to the crash directory:
// <sessionType>/<major>.<minor>/bin/<signature>.bin, as the crash tree
// lays it out (tree/crash_tree.h).
std::string perSignatureLogIn(const cxr_t &rec);

// The same under crashPath.
std::string perSignatureLog(const std::string &crashPath, const cxr_t &rec);

// The one line on standard error when a failure stops the run at the
// frame at frameAt; standard output stays as it is.
void reportStop(long frameAt, const std::string &why);

// Why a run stops at a frame whose header is malformed (or cannot be
// read): res is the read's result.
std::string malformedFrame(dp_result_t res);

// The length of the input log open in log (or at its path when no stream
// is open); -1 when it cannot be measured.
long inputLength(cxrlog_t &log);

// Where a batch ends, whichever comes first. Each log a batch appends to
// is synced once, so a batch over many logs takes more frames: up to
// framesPerLog for each log it has, between frames and manyFrames. A
// backlog over thousands of signatures is then filed in few batches.
struct BatchLimits {
    std::size_t frames = 1000;
    std::size_t framesPerLog = 8;
    std::size_t manyFrames = 65536;  // about 40 MB of frames held
    std::size_t bytes = std::size_t{16} << 20;
    std::chrono::milliseconds time{1000};
    // Distinct per-signature logs; fewer (down to 256) when the limit of
    // open files (RLIMIT_NOFILE) leaves no room for them.
    std::size_t logs = kJournalMaxLogs;
    // Folders of the tree (session, version, bin): with the logs, they are
    // held open for the batch.
    std::size_t folders = 256;
};

// The most logs (of logs) a batch may hold open beside folders folders and
// the run's other files, within the limit of open files of this process,
// but never fewer than 256.
std::size_t logsWithinOpenLimit(std::size_t logs, std::size_t folders);

// Raises this process's limit of open files (RLIMIT_NOFILE) towards what
// batches of the default limits hold open, as far as its hard limit allows.
void raiseOpenLimit();

// What a run did.
struct SplitResult {
    int64_t frames = 0;  // frames filed
    int64_t bytes = 0;   // bytes of the input read past
    int64_t batches = 0;
    std::optional<std::pair<long, std::string>> stop;  // the frame it stopped at, and why
    // Set when the run stopped with frames appended behind the dat file and
    // could not take them back: what the journal left in place makes the
    // next run do, one line for the caller to report.
    std::optional<std::string> journalLeft;
    bool settled = true;  // false: no batch was filed and the start position could not be put in place
};

class Splitter {
public:
    // Files under dir; dat is the crash directory's dat file, opened and
    // committed once for this run.
    Splitter(CrashDir &dir, DatFile &dat, BatchLimits limits = {});

    // Called after each batch with what the run did so far and the
    // position reached.
    void onBatch(std::function<void(const SplitResult &, const Position &)> hook) { onBatch_ = std::move(hook); }

    // Files frames from log's current place, which pos describes (what
    // the dat file holds), until the end of the log or the first failure,
    // which the result holds (the caller reports it). The journal is
    // gone and the dat file's last content made to last when it returns.
    SplitResult run(cxrlog_t &log, Position pos);

private:
    class Batch;
    class Source;

    CrashDir &dir_;
    DatFile &dat_;
    BatchLimits limits_;
    std::function<void(const SplitResult &, const Position &)> onBatch_;
    std::set<std::string> checked_;  // per-signature logs whose end was looked at
};

}  // namespace cxr::split
