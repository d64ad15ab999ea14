// What cxrsplit's durability costs, against a floor in the same run. The
// crash directories live under /var/tmp (a disk, where /tmp may be memory).
//
// Backlog: a log of 4,000 frames of about 240 bytes for 60 per-signature
// logs is filed into a new crash directory
//   - by the floor: a program of its own here that does only the file
//     operations the work needs (read the log, make the folders, append
//     every frame to its log with the logs kept open, write the dat file
//     once), and no sync at all;
//   - by the durable floor: the same, then every log appended to and
//     every folder that got a new name synced at once, then the dat file
//     synced, renamed in and the crash directory synced;
//   - by cxrsplit's own code with every sync left out (in process);
//   - by the cxrsplit program, as it runs: batches, journal, syncs.
// One new frame on a large tree: a tree of 100,000 frames in 5,000
// per-signature logs, its log filed to its end; each iteration appends one
// frame to the log and runs the cxrsplit program (or a floor) over it.
//
// Time per iteration; the label says what ran.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "cxr/cxrlog.h"
#include "cxr_cxx/files.h"
#include "cxr_cxx/frame_reader.h"
#include "cxr_cxx/owned_record.h"
#include "cxrsplit/cxrsplit_options.h"
#include "split/crash_dir.h"
#include "split/dat_file.h"
#include "split/splitter.h"
#include "tree/crash_tree.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr unsigned kBacklogFrames = 4000;
constexpr unsigned kBacklogSignatures = 60;
constexpr unsigned kTreeFrames = 100000;
constexpr unsigned kTreeSignatures = 5000;

// A record of signature group i % signatures, some 240 bytes long.
cxr_buf_t record(unsigned i, unsigned signatures) {
    cxr_t rec{};
    cxr_stack_entry_t stk{1, 0x1000u + 0x10u * (i % signatures)};
    char name[] = "game.exe";
    cxr_modfile_t mod{0x1A2B3C4Du, name};
    std::string desc(180, 'd');
    rec.retcode = CXR_CODE_ACCESS_VIOLATION;
    rec.retaddr = 0x401000u + i;
    rec.nstk = 1;
    rec.stk = &stk;
    rec.nmod = 1;
    rec.mod = &mod;
    rec.systemDesc = desc.data();
    rec.app = cxr_appParam_t{3, 1, 0, 1, 2};
    cxr_buf_t b{};
    cxr_writeOutputStream(&rec, &b);
    return b;
}

void appendFrames(const std::string &path, unsigned first, unsigned count, unsigned signatures) {
    std::vector<unsigned char> packed;
    for (unsigned i = first; i < first + count; ++i) {
        const cxr_buf_t b = record(i, signatures);
        unsigned char frame[CXRLOG_HEADER_SIZE + CXR_BUF_MAX];
        const int n = cxrlog_writetobuf(&b, 1, frame, sizeof frame);
        packed.insert(packed.end(), frame, frame + n);
    }
    std::FILE *fp = std::fopen(path.c_str(), "ab");
    std::fwrite(packed.data(), 1, packed.size(), fp);
    std::fclose(fp);
}

// A fresh folder under /var/tmp, removed at the end.
struct Scratch {
    fs::path root;
    Scratch() {
        char tmpl[] = "/var/tmp/cxrbench-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) root = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
};

// The floor: the file operations of filing every frame from offset start
// on, and nothing else. Each log opened once, the dat file written once
// at the end; with durable, the logs appended to and the folders that got
// a new name synced at once before it, and it synced before its rename
// and the crash directory after it. No sync without.
bool floorSplit(const std::string &logPath, const std::string &crash, long start, bool durable = false) {
    const int in = open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    fstat(in, &st);
    cxr::FrameReader reader = cxr::FrameReader::ofFile(in, start, st.st_size);
    std::set<std::string> folders, renamed;
    std::map<std::string, int> logs;
    cxr::Frame frame;
    long end = start;
    while (reader.next(frame) == cxr::Step::Frame) {
        end = static_cast<long>(frame.offset) + CXRLOG_HEADER_SIZE + static_cast<long>(frame.buf.buflen);
        const cxr::OwnedRecord rec(frame.buf);
        const cxr::tree::BucketPlace place{rec.cxr.app.sessionType,
                                           {rec.cxr.app.major_version, rec.cxr.app.minor_version},
                                           cxr_getSignature(&rec.cxr)};
        std::string parent = ".";
        for (const std::string &f :
             {cxr::tree::sessionDir(place.session), cxr::tree::versionDir(place.session, place.version),
              cxr::tree::binDir(place.session, place.version)}) {
            if (folders.insert(f).second && mkdir((crash + "/" + f).c_str(), 0755) == 0) renamed.insert(parent);
            parent = f;
        }
        const std::string rel = cxr::tree::logPath(place);
        auto it = logs.find(rel);
        if (it == logs.end()) {
            const std::string path = crash + "/" + rel;
            if (access(path.c_str(), F_OK) != 0) renamed.insert(parent);
            it = logs.emplace(rel, open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)).first;
        }
        unsigned char bytes[CXRLOG_HEADER_SIZE + CXR_BUF_MAX];
        const int n = cxrlog_writetobuf(&frame.buf, frame.ninst, bytes, sizeof bytes);
        if (write(it->second, bytes, static_cast<std::size_t>(n)) != n) return false;
    }
    std::vector<cxr::Fd> dirs;
    std::vector<std::pair<int, bool>> toSync;
    for (const auto &[rel, fd] : logs) toSync.emplace_back(fd, true);
    for (const std::string &f : renamed) {
        dirs.emplace_back(open((crash + "/" + f).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        toSync.emplace_back(dirs.back().get(), false);
    }
    const cxr::split::Durability durability =
        durable ? cxr::split::Durability::Synced : cxr::split::Durability::Unsynced;
    bool ok = cxr::split::syncAll(toSync, durability) < 0;
    for (const auto &[rel, fd] : logs) close(fd);
    close(in);
    const std::string dat = cxr::split::formatDat(st.st_size, end);
    const cxr::Fd tmp(open((crash + "/cxrsplit.tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    ok = ok && write(tmp.get(), dat.data(), dat.size()) == static_cast<ssize_t>(dat.size());
    ok = ok && cxr::split::syncFd(tmp.get(), true, durability);
    ok = ok && std::rename((crash + "/cxrsplit.tmp").c_str(), (crash + "/cxrsplit.dat").c_str()) == 0;
    const cxr::Fd top(open(crash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return ok && cxr::split::syncFd(top.get(), false, durability);
}

// The floor as cxrsplit did its work before batches: per frame, the log
// opened, the frame appended, the log closed; the dat file's new content
// written to cxrsplit.tmp and renamed over it. The same file operations,
// no sync.
bool perFrameFloor(const std::string &logPath, const std::string &crash) {
    const int in = open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    fstat(in, &st);
    cxr::FrameReader reader = cxr::FrameReader::ofFile(in, 0, st.st_size);
    cxr::Frame frame;
    bool ok = true;
    while (ok && reader.next(frame) == cxr::Step::Frame) {
        const long end = static_cast<long>(frame.offset) + CXRLOG_HEADER_SIZE + static_cast<long>(frame.buf.buflen);
        const cxr::OwnedRecord rec(frame.buf);
        const cxr::tree::BucketPlace place{rec.cxr.app.sessionType,
                                           {rec.cxr.app.major_version, rec.cxr.app.minor_version},
                                           cxr_getSignature(&rec.cxr)};
        for (const std::string &f :
             {cxr::tree::sessionDir(place.session), cxr::tree::versionDir(place.session, place.version),
              cxr::tree::binDir(place.session, place.version)}) {
            mkdir((crash + "/" + f).c_str(), 0755);
        }
        const int fd =
            open((crash + "/" + cxr::tree::logPath(place)).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        unsigned char bytes[CXRLOG_HEADER_SIZE + CXR_BUF_MAX];
        const int n = cxrlog_writetobuf(&frame.buf, frame.ninst, bytes, sizeof bytes);
        ok = write(fd, bytes, static_cast<std::size_t>(n)) == n;
        close(fd);
        const std::string dat = cxr::split::formatDat(st.st_size, end);
        const int tmp = open((crash + "/cxrsplit.tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        ok = ok && write(tmp, dat.data(), dat.size()) == static_cast<ssize_t>(dat.size());
        close(tmp);
        ok = ok && std::rename((crash + "/cxrsplit.tmp").c_str(), (crash + "/cxrsplit.dat").c_str()) == 0;
    }
    close(in);
    return ok;
}

// cxrsplit's own code from the dat file's open to the end of the split
// loop, in process, with durability as given.
bool coreSplit(const std::string &logPath, const std::string &crash, cxr::split::Durability durability) {
    cxr::split::CrashDir dir;
    if (!dir.open(crash, durability)) return false;
    cxrlog_t log;
    cxrlog_Create(logPath.c_str(), &log);
    cxr::split::DatFile dat(dir);
    cxr::split::Position previous;
    dat.open(previous);
    const cxr::split::Position start{cxr::split::inputLength(log), 0};
    bool ok = dat.commit(start);
    ok = ok && !cxr::split::Splitter(dir, dat).run(log, start).stop;
    cxrlog_close(&log);
    return ok;
}

// Runs the cxrsplit program; whether it exited 0.
bool cxrsplit(const std::string &logPath, const std::string &crash) {
    std::vector<std::string> args{CXRSPLIT_BIN, "-c", crash, logPath};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, CXRSPLIT_BIN, nullptr, nullptr, argv.data(), environ) != 0) return false;
    int ws = 0;
    return waitpid(pid, &ws, 0) == pid && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

enum Filer { kPerFrameFloor, kFloor, kDurableFloor, kUnsynced, kProgram };

const char *label(int filer) {
    switch (filer) {
        case kPerFrameFloor:
            return "floor: the file operations per frame, no sync";
        case kFloor:
            return "least floor: each log opened once, the dat file written once, no sync";
        case kDurableFloor:
            return "durable floor: the least floor, every file and new name synced once";
        case kUnsynced:
            return "cxrsplit's code, syncs left out";
        default:
            return "cxrsplit";
    }
}

void BM_Backlog(benchmark::State &state) {
    Scratch scratch;
    if (scratch.root.empty()) return state.SkipWithError("mkdtemp failed");
    const std::string logPath = (scratch.root / "in.log").string();
    appendFrames(logPath, 0, kBacklogFrames, kBacklogSignatures);
    unsigned run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string crash = (scratch.root / ("crash" + std::to_string(run++))).string();
        fs::create_directory(crash);
        sync();  // no earlier writes left to flush inside the timing
        state.ResumeTiming();

        bool ok = false;
        switch (state.range(0)) {
            case kPerFrameFloor:
                ok = perFrameFloor(logPath, crash);
                break;
            case kFloor:
                ok = floorSplit(logPath, crash, 0);
                break;
            case kDurableFloor:
                ok = floorSplit(logPath, crash, 0, true);
                break;
            case kUnsynced:
                ok = coreSplit(logPath, crash, cxr::split::Durability::Unsynced);
                break;
            default:
                ok = cxrsplit(logPath, crash);
                break;
        }

        state.PauseTiming();
        if (!ok) state.SkipWithError("the split failed");
        fs::remove_all(crash);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBacklogFrames);
    state.SetLabel(label(static_cast<int>(state.range(0))));
}

void BM_OneNewFrameOnALargeTree(benchmark::State &state) {
    Scratch scratch;
    if (scratch.root.empty()) return state.SkipWithError("mkdtemp failed");
    const std::string logPath = (scratch.root / "in.log").string();
    const std::string crash = (scratch.root / "crash").string();
    appendFrames(logPath, 0, kTreeFrames, kTreeSignatures);
    fs::create_directory(crash);
    if (!coreSplit(logPath, crash, cxr::split::Durability::Unsynced)) return state.SkipWithError("no tree");
    sync();
    unsigned next = kTreeFrames;
    for (auto _ : state) {
        state.PauseTiming();
        const long filed = static_cast<long>(fs::file_size(logPath));
        appendFrames(logPath, next++, 1, kTreeSignatures);
        sync();
        state.ResumeTiming();

        const bool ok = state.range(0) == kProgram ? cxrsplit(logPath, crash)
                                                   : floorSplit(logPath, crash, filed, state.range(0) == kDurableFloor);

        state.PauseTiming();
        if (!ok) state.SkipWithError("the split failed");
        state.ResumeTiming();
    }
    state.SetLabel(label(static_cast<int>(state.range(0))));
}

}  // namespace

BENCHMARK(BM_Backlog)
    ->Arg(kPerFrameFloor)
    ->Arg(kFloor)
    ->Arg(kDurableFloor)
    ->Arg(kUnsynced)
    ->Arg(kProgram)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_OneNewFrameOnALargeTree)
    ->Arg(kFloor)
    ->Arg(kDurableFloor)
    ->Arg(kProgram)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
