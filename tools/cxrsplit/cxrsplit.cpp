// cxrsplit: reads the frames of a crash log that earlier runs have not
// read, and appends each one unchanged to
//   crash_dir/sessionType/major.minor/bin/XXXX-XXXX.bin
// keyed by the record's stack signature. The place reached in the input log
// is kept in crash_dir/cxrsplit.dat as "l:<length> o:<offset>".

#include <cstdio>
#include <string>

#include "cxr/cxrlog.h"
#include "cxr_cxx/files.h"
#include "cxrsplit/cxrsplit_options.h"
#include "cxrsplit/dat_file.h"
#include "cxrsplit/splitter.h"
#include "text/format.h"

namespace {

// The usage text with a message; the exit status of a start-up failure.
int usage(const std::string &msg) {
    std::printf(cxr::tool::kUsage, msg.c_str());
    return 1;
}

// The input crash log, closed on every way out.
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
        if (std::string why; !cxr::readableRegularFile(path, why)) {
            std::fprintf(stderr, "cxrsplit: %s: %s\n", path.c_str(), why.c_str());
            return false;
        }
        const dp_result_t err = cxrlog_Create(path.c_str(), &log_);
        if (err != RESULT_OK) {
            std::printf("cxrlog_Create %s failed with error:%d\n", path.c_str(), err);
            return false;
        }
        return true;
    }
    cxrlog_t &handle() { return log_; }

private:
    cxrlog_t log_{};
};

// Reads where the last run stopped, works out where this one starts and
// records it in the dat file. 0 with start set (and damaged, when the log
// still holds a damaged frame there), or the exit status of a start-up
// failure.
int startPosition(cxr::tool::DatFile &dat, InputLog &log, const std::string &logPath, cxr::tool::Position &start,
                  bool &damaged) {
    const long filelen = cxrlog_getfsize(&log.handle());
    const std::string cantWrite = cxr::format("Can't write datfile %s\n", dat.path().c_str());
    cxr::tool::Position previous;
    long offset = 0;
    switch (dat.open(previous)) {
        case cxr::tool::DatFile::Opened::Invalid:
            return usage(cxr::format("Datfile %s is not valid, delete and try again", dat.path().c_str()));
        case cxr::tool::DatFile::Opened::CantWrite:
            return usage(cantWrite);
        case cxr::tool::DatFile::Opened::Fresh:
            if (filelen < 0) return usage(cxr::format("Can't get crashlog %s length\n", logPath.c_str()));
            break;
        case cxr::tool::DatFile::Opened::Resumed:
            switch (dat.resume(log.handle(), filelen, previous, offset)) {
                case cxr::tool::DatFile::Resume::Continue:
                    break;
                case cxr::tool::DatFile::Resume::Damaged:
                    damaged = true;
                    break;
                case cxr::tool::DatFile::Resume::Unseekable:
                    // Stop, leaving the dat file empty so that the next run
                    // reports it.
                    dat.commit("");
                    return 1;
            }
            break;
    }
    start = cxr::tool::Position{filelen, offset};
    return dat.commit(start) ? 0 : usage(cantWrite);
}

}  // namespace

int main(int argc, char **argv) {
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

    if (cxr::makeDirectory(opts.crashPath, cxr::tool::kDirMode) == cxr::DirectoryResult::Failed)
        return usage(cxr::format("Error: can't open or create crash_dir %s\n", opts.crashPath.c_str()));

    InputLog log;
    if (!log.open(opts.logPath)) return 1;

    cxr::tool::DatFile dat(opts.crashPath);
    cxr::tool::Position start;
    bool damaged = false;
    if (const int status = startPosition(dat, log, opts.logPath, start, damaged); status != 0) return status;
    if (damaged) {
        // Nothing can be filed until the frame is mended; the run stops
        // there as the split loop would.
        cxr::tool::reportStop(start.offset, cxr::tool::malformedFrame(RESULT_FAILED));
        return 0;
    }

    cxr::tool::Splitter(opts.crashPath, dat).run(log.handle(), start);
    return 0;
}
