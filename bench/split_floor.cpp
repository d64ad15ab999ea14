// The durable floor of filing a backlog, for the backlog benchmark
// (bench/split_backlog_bench.sh): the file operations the work needs and
// the syncs that make them last, and nothing else. Every frame of LOG is
// appended to its per-signature log under CRASH (each log opened once, the
// missing folders made), then every log appended to and every folder that
// got a new name are synced at once (fdatasync of the logs, fsync of the
// folders, 16 at a time), then the position: the dat file written to its
// temporary file, synced, renamed in, the crash directory synced. With
// --unsynced, the same without a sync.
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

// Syncs every descriptor (fdatasync when its second is true, else fsync),
// 16 at a time; false when one failed.
bool syncAll(const std::vector<std::pair<int, bool>> &fds) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < fds.size();)
            if ((fds[i].second ? fdatasync(fds[i].first) : fsync(fds[i].first)) != 0) ok = false;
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
    std::map<std::string, int> folders;  // the folders looked at; -1 until one got a new name
    std::set<std::string> renamed{"."};  // folders that got a new name
    std::map<std::string, int> logs;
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
            if (folders.emplace(f, -1).second && mkdir((crash + "/" + f).c_str(), 0755) == 0) renamed.insert(parent);
            parent = f;
        }
        const std::string rel = cxr::tree::logPath(place);
        auto it = logs.find(rel);
        if (it == logs.end()) {
            const int fd = open((crash + "/" + rel).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) {
                std::perror(rel.c_str());
                return 1;
            }
            renamed.insert(parent);
            it = logs.emplace(rel, fd).first;
        }
        unsigned char bytes[CXRLOG_HEADER_SIZE + CXR_BUF_MAX];
        const int n = cxrlog_writetobuf(&frame.buf, frame.ninst, bytes, sizeof bytes);
        if (n < 0 || write(it->second, bytes, static_cast<std::size_t>(n)) != n) {
            std::perror(rel.c_str());
            return 1;
        }
    }
    close(in);

    bool ok = true;
    if (synced) {
        std::vector<std::pair<int, bool>> fds;
        for (const auto &[rel, fd] : logs) fds.emplace_back(fd, true);
        std::vector<int> dirs;
        for (const std::string &f : renamed) {
            dirs.push_back(open((crash + "/" + f).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            fds.emplace_back(dirs.back(), false);
        }
        ok = syncAll(fds);
        for (const int fd : dirs) close(fd);
    }
    for (const auto &[rel, fd] : logs) close(fd);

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
