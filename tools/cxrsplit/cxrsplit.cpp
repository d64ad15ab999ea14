// cxrsplit: reads the frames of a crash log that earlier runs have not
// read, and appends each one unchanged to
//   crash_dir/sessionType/major.minor/bin/XXXX-XXXX.bin
// keyed by the record's stack signature. The place reached in the input log
// is kept in crash_dir/cxrsplit.dat as "l:<length> o:<offset>".
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "cxr/cxr.h"
#include "cxr/cxrlog.h"
#include "owned_record.h"
#include "cxrsplit_options.h"

namespace {

constexpr mode_t kDirMode = 0755;

// Written first and renamed over the dat file, so that the dat file always
// holds either its previous or its new content. Same length as kDatName,
// so the dat file path check covers it.
constexpr char kDatTempName[] = "cxrsplit.tmp";
static_assert(sizeof kDatTempName == sizeof cxrsplit::kDatName);

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
    va_end(ap2);
    return out;
}

[[noreturn]] void exitUsage(const std::string &msg)
{
    std::printf(cxrsplit::kUsage, msg.c_str());
    std::exit(1);
}

// 0 when path is a directory with every bit of mode afterwards, -1 otherwise.
// Only the last level is made.
int mkdir_if_none(const char *path, mode_t mode)
{
    struct stat st;
    if (stat(path, &st) != 0) return mkdir(path, mode) == 0 ? 0 : -1;
    if (!S_ISDIR(st.st_mode) || (st.st_mode & mode) != mode) return -1;
    return 0;
}

std::string readAll(FILE *fp)
{
    std::string text;
    char chunk[256];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, fp)) > 0) text.append(chunk, n);
    return text;
}

// The dat file and its temporary twin in the crash directory.
struct DatFile {
    std::string path;
    std::string tempPath;

    // Opens the temporary file for the next content; null on failure.
    FILE *begin() const { return std::fopen(tempPath.c_str(), "w"); }

    // Writes text to the stream from begin(), closes it and renames it over
    // the dat file. On failure the dat file keeps its previous content.
    bool commit(FILE *fp, const std::string &text) const
    {
        bool ok = std::fputs(text.c_str(), fp) >= 0 || text.empty();
        ok = std::fclose(fp) == 0 && ok;
        if (ok) ok = std::rename(tempPath.c_str(), path.c_str()) == 0;
        if (!ok) std::remove(tempPath.c_str());
        return ok;
    }

    bool write(const std::string &text) const
    {
        FILE *fp = begin();
        return fp != nullptr && commit(fp, text);
    }
};

using Record = cxr_tools::OwnedRecord;

// One line on standard error when a failure ends the split loop; standard
// output stays as it is.
void stopped(long frameAt, const std::string &why)
{
    std::fprintf(stderr, "cxrsplit: stopped at the frame at offset %ld: %s\n", frameAt,
                 why.c_str());
}

struct OutputPaths {
    std::string typeDir, versionDir, binDir, binFile;
};

OutputPaths outputPaths(const std::string &crashPath, const cxr_appParam_t &app,
                        const char *signature)
{
    OutputPaths p;
    p.typeDir = format("%s/%d", crashPath.c_str(), app.sessionType);
    p.versionDir = format("%s/%d/%d.%d", crashPath.c_str(), app.sessionType,
                          app.major_version, app.minor_version);
    p.binDir = p.versionDir + "/bin";
    p.binFile = format("%s/%s.bin", p.binDir.c_str(), signature);
    return p;
}

// A run that was killed while it appended a frame (or a machine that went
// down then) can leave a per-signature log ending in the first bytes of
// that frame; a frame appended behind them could not be read. Reads the
// log at path frame by frame and cuts off such a tail: a last frame whose
// header or payload runs past the end of the file. A log with a bad frame
// header somewhere is not ours to judge and stays as it is. False when
// the cut failed.
bool cutTornTail(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return true;  // no log yet
    if (!S_ISREG(st.st_mode)) return true;          // the append reports what is in the way

    cxrlog_t log;
    if (cxrlog_Create(path.c_str(), &log) != RESULT_OK) return false;
    long whole = 0;  // end of the last whole frame
    cxr_buf_t buf;
    uint32_t ninst = 0;
    dp_result_t res;
    while ((res = cxrlog_readExceptionRecord(&log, &buf, &ninst)) == RESULT_OK) whole = cxrlog_tell(&log);
    // At the end of the log the stream stands at the end of the file, past
    // the bytes of a frame cut short, if there is one.
    const long end = res == RESULT_NOT_AVAILABLE ? cxrlog_tell(&log) : -1;
    cxrlog_close(&log);
    if (whole < 0) return false;
    if (res == RESULT_FAILED) return true;  // a bad header: not ours to judge
    return end <= whole || truncate(path.c_str(), whole) == 0;
}

// Files frames from the input log's current place until its end or the
// first failure. filelen and offset are what the dat file holds.
void splitLoop(cxrlog_t &log, const std::string &crashPath, const DatFile &dat,
               long filelen, long offset)
{
    std::set<std::string> checked;  // per-signature logs whose end was looked at
    for (;;) {
        const long frameAt = offset;  // the next read starts here
        cxr_buf_t buf;
        uint32_t ninst = 0;
        dp_result_t res = cxrlog_readExceptionRecord(&log, &buf, &ninst);
        if (res == RESULT_NOT_AVAILABLE) return;  // the end of the log
        if (res != RESULT_OK) {
            stopped(frameAt, format("malformed frame header or read error (error %d)", res));
            return;
        }

        Record rec;
        res = cxr_readInputStream(&rec.cxr, &buf);
        if (res != RESULT_OK && res != RESULT_TRUNCATED) {
            stopped(frameAt, format("record does not decode (error %d)", res));
            return;
        }

        char signature[10];
        cxr_signature_toString(cxr_getSignature(&rec.cxr), signature);
        const OutputPaths out = outputPaths(crashPath, rec.cxr.app, signature);
        if (out.binFile.size() > cxrsplit::kPathMax) {
            stopped(frameAt, "output path " + out.binFile + " is longer than 254 characters");
            return;
        }
        for (const std::string *dir : {&out.typeDir, &out.versionDir, &out.binDir}) {
            if (mkdir_if_none(dir->c_str(), kDirMode) == -1) {
                stopped(frameAt, "can't open or create directory " + *dir);
                return;
            }
        }

        // Only a kill of an earlier run leaves a frame cut short: a failed
        // append of this run is taken back by the library.
        if (checked.insert(out.binFile).second && !cutTornTail(out.binFile)) {
            stopped(frameAt, "can't cut off the frame left cut short at the end of " + out.binFile);
            return;
        }

        cxrlog_t outlog;
        res = cxrlog_Create(out.binFile.c_str(), &outlog);
        if (res != RESULT_OK) {
            std::printf("cxrlog_Create %s failed with error:%d\n", out.binFile.c_str(), res);
            stopped(frameAt, format("can't set up %s (error %d)", out.binFile.c_str(), res));
            return;
        }
        res = cxrlog_appendExceptionRecord(&outlog, &buf, ninst);
        cxrlog_close(&outlog);
        if (res != RESULT_OK) {
            stopped(frameAt, format("can't append to %s (error %d)", out.binFile.c_str(), res));
            return;
        }

        const long newOffset = cxrlog_tell(&log);
        long newFilelen = cxrlog_getfsize(&log);
        if (newOffset == -1 || newFilelen == -1) {
            stopped(frameAt, "can't get the crashlog position or length");
            return;
        }
        if (newFilelen < filelen) newFilelen = filelen;  // never decreases in a run
        filelen = newFilelen;
        offset = newOffset;

        if (!dat.write(cxrsplit::formatDat(filelen, offset))) {
            stopped(frameAt, "can't write datfile " + dat.path);
            return;
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    cxrsplit::Options opts;
    const cxrsplit::ScanResult scan = cxrsplit::scanArguments(argc, argv, opts);
    if (!scan.ok) exitUsage(scan.message);

    if (mkdir_if_none(opts.crashPath.c_str(), kDirMode) == -1)
        exitUsage(format("Error: can't open or create crash_dir %s\n", opts.crashPath.c_str()));

    cxrlog_t log;
    const dp_result_t err = cxrlog_Create(opts.logPath.c_str(), &log);
    if (err != RESULT_OK) {
        std::printf("cxrlog_Create %s failed with error:%d\n", opts.logPath.c_str(), err);
        return 1;
    }
    long filelen = cxrlog_getfsize(&log);

    const DatFile dat{cxrsplit::datPath(opts.crashPath), opts.crashPath + "/" + kDatTempName};
    const std::string cantWrite = format("Can't write datfile %s\n", dat.path.c_str());
    long offset = 0;
    FILE *next = nullptr;  // the dat file's next content is written here

    if (FILE *old = std::fopen(dat.path.c_str(), "r")) {
        const std::string text = readAll(old);
        std::fclose(old);
        long oldFilelen = 0;
        long oldOffset = 0;
        if (!cxrsplit::parseDat(text, oldFilelen, oldOffset))
            exitUsage(format("Datfile %s is not valid, delete and try again", dat.path.c_str()));

        // The dat file must be writable itself, not only replaceable.
        FILE *check = std::fopen(dat.path.c_str(), "r+");
        if (check == nullptr) exitUsage(cantWrite);
        std::fclose(check);
        next = dat.begin();
        if (next == nullptr) exitUsage(cantWrite);

        if (filelen < oldFilelen) {
            offset = 0;  // truncated or replaced: read it again from its start
        } else {
            switch (cxrlog_seek(&log, oldOffset)) {
            case RESULT_OK:
            case RESULT_NOT_AVAILABLE:
                offset = oldOffset;
                break;
            case RESULT_FAILED:
                offset = 0;  // no frame starts there: the log was replaced
                break;
            default:
                // The offset cannot be sought to: stop, leaving the dat
                // file empty so that the next run reports it.
                dat.commit(next, "");
                cxrlog_close(&log);
                return 1;
            }
        }
    } else {
        if (filelen < 0)
            exitUsage(format("Can't get crashlog %s length\n", opts.logPath.c_str()));
        next = dat.begin();
        if (next == nullptr) exitUsage(cantWrite);
    }

    if (!dat.commit(next, cxrsplit::formatDat(filelen, offset))) {
        cxrlog_close(&log);
        exitUsage(cantWrite);
    }

    splitLoop(log, opts.crashPath, dat, filelen, offset);
    cxrlog_close(&log);
    return 0;
}
