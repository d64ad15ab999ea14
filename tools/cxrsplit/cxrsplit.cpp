// cxrsplit: reads the frames of a crash log that earlier runs have not
// read, and appends each one unchanged to
//   crash_dir/sessionType/major.minor/bin/XXXX-XXXX.bin
// keyed by the record's stack signature. The place reached in the input log
// is kept in crash_dir/cxrsplit.dat as "l:<length> o:<offset>".

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "cli/out_of_memory.h"
#include "cxr/cxrlog.h"
#include "cxr_cxx/files.h"
#include "cxrsplit/cxrsplit_options.h"
#include "split/crash_dir.h"
#include "split/dat_file.h"
#include "split/journal.h"
#include "split/splitter.h"
#include "text/format.h"
#include "text/progress_line.h"

namespace {

// The usage text with a message; the exit status of a start-up failure.
int usage(const std::string &msg) {
    std::printf(cxr::tool::kUsage, msg.c_str());
    return 1;
}

// The input crash log, closed on every way out. It is opened once: the
// split loop, the length and the test of a replaced log all read that one
// file, whatever lies at its path meanwhile.
class InputLog {
public:
    InputLog() = default;
    InputLog(const InputLog &) = delete;
    InputLog &operator=(const InputLog &) = delete;
    ~InputLog() { cxrlog_close(&log_); }

    // Opens the log; false, with one line on standard error and nothing
    // else touched, when it is missing, cannot be read or is not a
    // regular file. A log that is briefly gone (a typo, a rotation) must
    // not be taken for an empty one: the dat file would move to its start
    // and the next run would file every frame again.
    bool open(const std::string &path) {
        std::string why;
        fd_.reset(cxr::openRegularFile(path, why));
        if (!fd_) {
            std::fprintf(stderr, "cxrsplit: %s: %s\n", path.c_str(), why.c_str());
            return false;
        }
        const dp_result_t err = cxrlog_Create(path.c_str(), &log_);
        if (err != RESULT_OK) {
            std::printf("cxrlog_Create %s failed with error:%d\n", path.c_str(), err);
            return false;
        }
        return attach(0);
    }

    // Gives the handle a stream of the open file at offset again, when a
    // failed seek closed it.
    bool attach(long offset) {
        if (cxrlog_tell(&log_) >= 0) return true;
        const int fd = dup(fd_.get());
        std::FILE *fp = fd < 0 ? nullptr : fdopen(fd, "rb");
        if (fp == nullptr) {
            if (fd >= 0) close(fd);
            return false;
        }
        if (cxrlog_attach(&log_, fp, offset) != RESULT_OK) {
            std::fclose(fp);
            return false;
        }
        return true;
    }

    cxrlog_t &handle() { return log_; }
    int fd() const { return fd_.get(); }
    long length() {
        struct stat st;
        return fstat(fd_.get(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }

private:
    cxr::Fd fd_;
    cxrlog_t log_{};
};

// Reads where the last run stopped, works out where this one starts and
// records it in the dat file. 0 with start set (and damaged, when the log
// still holds a damaged frame there), or the exit status of a start-up
// failure.
int startPosition(cxr::split::DatFile &dat, InputLog &log, const std::string &logPath, cxr::split::Position &start,
                  bool &damaged) {
    const long filelen = log.length();
    const std::string cantWrite = cxr::format("Can't write datfile %s\n", dat.path().c_str());
    cxr::split::Position previous;
    long offset = 0;
    switch (dat.open(previous)) {
        case cxr::split::DatFile::Opened::Invalid:
            return usage(cxr::format("Datfile %s is not valid, delete and try again", dat.path().c_str()));
        case cxr::split::DatFile::Opened::CantWrite:
            return usage(cantWrite);
        case cxr::split::DatFile::Opened::NotRegular:
        case cxr::split::DatFile::Opened::Refused:
            std::fprintf(stderr, "cxrsplit: %s: %s\n", dat.refusedPath().c_str(), dat.refusal().c_str());
            return 1;
        case cxr::split::DatFile::Opened::Fresh:
            if (filelen < 0) return usage(cxr::format("Can't get crashlog %s length\n", logPath.c_str()));
            break;
        case cxr::split::DatFile::Opened::Resumed:
            switch (dat.resume(log.handle(), log.fd(), filelen, previous, offset)) {
                case cxr::split::DatFile::Resume::Continue:
                    break;
                case cxr::split::DatFile::Resume::Damaged:
                    damaged = true;
                    break;
                case cxr::split::DatFile::Resume::Unseekable:
                    // Stop, leaving the dat file empty so that the next run
                    // reports it.
                    if (dat.stage("")) dat.settle();
                    return 1;
            }
            break;
    }
    // Staged now, which shows the dat file can be written; the first batch
    // (or the run's end, when no batch is filed) puts it in place.
    start = cxr::split::Position{filelen, offset};
    if (!dat.stage(start)) return usage(cantWrite);
    // A failed seek closed the stream: the open file is read on.
    return log.attach(offset) ? 0 : usage(cxr::format("Can't get crashlog %s length\n", logPath.c_str()));
}

// The summary of a run on a terminal that took over a second.
void summarize(const cxr::text::ProgressLine &line, const cxr::split::SplitResult &r) {
    const double seconds = line.seconds();
    if (!line.enabled() || seconds < 1) return;
    std::fprintf(stderr, "cxrsplit: %lld frames filed in %.1f s, %s\n", static_cast<long long>(r.frames), seconds,
                 cxr::text::ProgressLine::rateText(r.bytes, seconds).c_str());
}

}  // namespace

static int runMain(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    switch (cxr::tool::requestOf(argc, argv)) {
        case cxr::tool::Request::Help:
            std::fputs(cxr::tool::helpText().c_str(), stdout);
            return 0;
        case cxr::tool::Request::Version:
            std::printf("cxrsplit %s\n", CXR_VERSION);
            return 0;
        case cxr::tool::Request::Run:
            break;
    }

    cxr::tool::Options opts;
    if (const cxr::tool::ScanResult scan = cxr::tool::scanArguments(argc, argv, opts); !scan.ok)
        return usage(scan.message);

    if (cxr::makeDirectory(opts.crashPath, cxr::split::kDirMode) == cxr::DirectoryResult::Failed)
        return usage(cxr::format("Error: can't open or create crash_dir %s\n", opts.crashPath.c_str()));

    cxr::split::CrashDir dir;
    if (!dir.open(opts.crashPath))
        return usage(cxr::format("Error: can't open or create crash_dir %s\n", opts.crashPath.c_str()));

    const cxr::cli::Reading reading("the crash log " + opts.logPath);
    InputLog log;
    if (!log.open(opts.logPath)) return 1;
    // Its own per-signature logs, or any file it files into, would be
    // read while they grow: refused before anything in it is touched.
    if (dir.holds(opts.logPath)) {
        std::fprintf(stderr, "cxrsplit: %s: the crash log lies inside the crash directory %s; give one outside it\n",
                     opts.logPath.c_str(), opts.crashPath.c_str());
        return 1;
    }

    // One writer at a time: held until the process ends, however it ends.
    std::string why;
    const std::optional<cxr::tree::DirectoryLock> lock =
        cxr::tree::DirectoryLock::acquire(opts.crashPath, cxr::split::kSplitLock, opts.waitSeconds, why);
    if (!lock) {
        std::fprintf(stderr, "cxrsplit: %s: %s\n", opts.crashPath.c_str(), why.c_str());
        return 1;
    }

    // A batch that a kill or a power loss interrupted is undone first.
    switch (cxr::split::recoverJournal(dir, cxr::split::kDatName, why)) {
        case cxr::split::Recovery::Refused:
        case cxr::split::Recovery::Failed:
            std::fprintf(stderr, "cxrsplit: %s\n", why.c_str());
            return 1;
        default:
            break;
    }

    cxr::split::DatFile dat(dir);
    dat.setLog(opts.logPath, log.fd());
    cxr::split::Position start;
    bool damaged = false;
    if (const int status = startPosition(dat, log, opts.logPath, start, damaged); status != 0) return status;
    if (damaged) {
        // Nothing can be filed until the frame is mended; the run stops
        // there as the split loop would.
        if (!dat.settle()) return usage(cxr::format("Can't write datfile %s\n", dat.path().c_str()));
        cxr::split::reportStop(start.offset, cxr::split::malformedFrame(RESULT_FAILED));
        return 0;
    }

    // On a terminal, a run that takes a while shows how far it got.
    cxr::text::ProgressLine line(isatty(STDERR_FILENO) == 1);
    const long toRead = start.filelen - start.offset;
    cxr::split::raiseOpenLimit();
    cxr::split::Splitter splitter(dir, dat);
    splitter.onBatch([&](const cxr::split::SplitResult &r, const cxr::split::Position &) {
        if (line.due())
            line.update(cxr::format("cxrsplit: %lld frames", static_cast<long long>(r.frames)), r.bytes, toRead);
    });
    const cxr::split::SplitResult result = splitter.run(log.handle(), start);
    line.clear();
    if (result.stop) cxr::split::reportStop(result.stop->first, result.stop->second);
    if (result.journalLeft) std::fprintf(stderr, "cxrsplit: %s\n", result.journalLeft->c_str());
    // A run that filed nothing could not even put its start position in place.
    if (!result.settled) return usage(cxr::format("Can't write datfile %s\n", dat.path().c_str()));
    summarize(line, result);
    return 0;
}

int main(int argc, char **argv) {
    return cxr::cli::guardMemory("cxrsplit", [&] { return runMain(argc, argv); });
}
