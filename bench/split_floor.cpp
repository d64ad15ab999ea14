// The durable floor of filing a backlog, for the backlog benchmark
// (bench/split_backlog_bench.sh): the file operations the work needs and
// the syncs that make them last, and nothing else. The frames of LOG are
// gathered by per-signature log, about 64 MB at a time, and each log under
// CRASH gets its frames in one append (the missing folders made); then
// every log appended to and every folder that got a new name are synced at
// once (fdatasync of the logs, fsync of the folders, 16 at a time), then
// the position: the dat file written to its temporary file, synced,
// renamed in, the crash directory synced. With --unsynced, the same
// without a sync.
//
//   split_floor [--unsynced] LOG CRASH
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cxr/cxr.h"
#include "cxr/cxrlog.h"
#include "cxr_cxx/frame_reader.h"
#include "cxr_cxx/owned_record.h"
#include "split/dat_file.h"
#include "tree/crash_tree.h"

namespace {

// The frames gathered before they are appended: about 64 MB.
constexpr std::size_t kGathered = std::size_t{64} << 20;

// Syncs every file of files, opened for it: fdatasync when its second is
// true, else fsync (a folder); 16 at a time. False when one failed.
bool syncAll(const std::vector<std::pair<std::string, bool>> &files) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < files.size();) {
            const int fd = open(files[i].first.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || (files[i].second ? fdatasync(fd) : fsync(fd)) != 0) ok = false;
            if (fd >= 0) close(fd);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) threads.emplace_back(work);
    for (std::thread &t : threads) t.join();
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    const bool synced = !(argc == 4 && std::strcmp(argv[1], "--unsynced") == 0);
    if (argc != (synced ? 3 : 4)) {
        std::fprintf(stderr, "usage: split_floor [--unsynced] LOG CRASH\n");
        return 2;
    }
    const std::string logPath = argv[argc - 2], crash = argv[argc - 1];
    const int in = open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) {
        std::perror(logPath.c_str());
        return 1;
    }
    cxr::FrameReader reader = cxr::FrameReader::ofFile(in, 0, st.st_size);
    std::set<std::string> folders;
    std::set<std::string> renamed{"."};  // folders that got a new name
    std::set<std::string> logs;          // appended to
    std::map<std::string, std::vector<unsigned char>> pending;
    std::size_t pendingBytes = 0;
    // Appends the frames gathered, each log opened once for them.
    const auto flush = [&] {
        for (const auto &[rel, bytes] : pending) {
            const std::string path = crash + "/" + rel;
            if (logs.insert(rel).second && access(path.c_str(), F_OK) != 0)
                renamed.insert(rel.substr(0, rel.rfind('/')));
            const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
                std::perror(rel.c_str());
                return false;
            }
            close(fd);
        }
        pending.clear();
        pendingBytes = 0;
        return true;
    };
    cxr::Frame frame;
    long end = 0;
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
        unsigned char bytes[CXRLOG_HEADER_SIZE + CXR_BUF_MAX];
        const int n = cxrlog_writetobuf(&frame.buf, frame.ninst, bytes, sizeof bytes);
        if (n < 0) return 1;
        std::vector<unsigned char> &to = pending[cxr::tree::logPath(place)];
        to.insert(to.end(), bytes, bytes + n);
        pendingBytes += static_cast<std::size_t>(n);
        if (pendingBytes >= kGathered && !flush()) return 1;
    }
    close(in);
    if (!flush()) return 1;

    bool ok = true;
    if (synced) {
        std::vector<std::pair<std::string, bool>> files;
        for (const std::string &rel : logs) files.emplace_back(crash + "/" + rel, true);
        for (const std::string &f : renamed) files.emplace_back(crash + "/" + f, false);
        ok = syncAll(files);
    }

    const std::string dat = cxr::split::formatDat(st.st_size, end);
    const std::string tmp = crash + "/cxrsplit.tmp";
    const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ok = ok && out >= 0 && write(out, dat.data(), dat.size()) == static_cast<ssize_t>(dat.size());
    ok = ok && (!synced || fdatasync(out) == 0);
    ok = close(out) == 0 && ok;
    ok = ok && std::rename(tmp.c_str(), (crash + "/cxrsplit.dat").c_str()) == 0;
    if (synced) {
        const int top = open(crash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = ok && top >= 0 && fsync(top) == 0;
        close(top);
    }
    if (!ok) {
        std::fprintf(stderr, "split_floor: cannot file %s into %s\n", logPath.c_str(), crash.c_str());
        return 1;
    }
    std::printf("%zu logs\n", logs.size());
    return 0;
}
