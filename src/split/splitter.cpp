#include "split/splitter.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "cxr/cxr.h"
#include "cxr_cxx/files.h"
#include "cxr_cxx/owned_record.h"
#include "text/format.h"
#include "tree/crash_tree.h"

namespace cxr::split {

namespace {

using Clock = std::chrono::steady_clock;

// Open files a run holds beside a batch's logs and folders: the standard
// streams, the input log, the crash directory, the dat file and states
// files, their temporary twins, the lock, the journal, and some slack.
constexpr std::size_t kOtherOpenFiles = 32;
// The logs a batch may hold whatever the limit of open files: a limit too
// low even for these stops the run at the log that cannot be opened, with
// its reason.
constexpr std::size_t kLogsAlways = 256;

// The bucket's place in the tree.
cxr::tree::BucketPlace placeOf(const cxr_t &rec) {
    return cxr::tree::BucketPlace{
        rec.app.sessionType, {rec.app.major_version, rec.app.minor_version}, cxr_getSignature(&rec)};
}

// One step through the input log: a frame, its end, or a failure at `at`.
struct Item {
    enum class Kind { Frame, End, Failed };
    Kind kind = Kind::End;
    long at = 0;     // where the frame (or the failure) starts
    Position after;  // the position behind the frame
    std::string why;
    uint32_t ninst = 0;
    cxr_buf_t buf{};
};

// ": <the reason err names>", or nothing without one.
std::string reasonOf(int err) { return err > 0 ? std::string(": ") + std::strerror(err) : ""; }

std::string linkText(const std::string &path) { return path + " is a symbolic link"; }
std::string folderText(const std::string &path, int err) {
    return "can't open or create directory " + path + reasonOf(err);
}
std::string folderModeText(const std::string &path) {
    return cxr::format("can't open or create directory %s: its mode lacks some of 0%o", path.c_str(), kDirMode);
}
std::string appendText(const std::string &path, dp_result_t res, int err = 0) {
    return cxr::format("can't append to %s%s (error %d)", path.c_str(), reasonOf(err).c_str(), res);
}

}  // namespace

std::string perSignatureLogIn(const cxr_t &rec) { return cxr::tree::logPath(placeOf(rec)); }

std::string perSignatureLog(const std::string &crashPath, const cxr_t &rec) {
    return crashPath + "/" + perSignatureLogIn(rec);
}

void reportStop(long frameAt, const std::string &why) {
    std::fprintf(stderr, "cxrsplit: stopped at the frame at offset %ld: %s\n", frameAt, why.c_str());
}

std::string malformedFrame(dp_result_t res) {
    return cxr::format("malformed frame header or read error (error %d)", res);
}

std::size_t logsWithinOpenLimit(std::size_t logs, std::size_t folders) {
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return logs;
    const std::size_t others = folders + kOtherOpenFiles;
    const auto room = static_cast<std::size_t>(lim.rlim_cur);
    return std::min(logs, std::max(room > others ? room - others : 0, kLogsAlways));
}

void raiseOpenLimit() {
    const BatchLimits limits;
    const auto want = static_cast<rlim_t>(limits.logs + limits.folders + kOtherOpenFiles);
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= want) return;
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? want : std::min(want, lim.rlim_max);
    setrlimit(RLIMIT_NOFILE, &lim);
}

long inputLength(cxrlog_t &log) {
    if (log.fp == nullptr) return cxrlog_getfsize(&log);
    struct stat st;
    return fstat(fileno(log.fp), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The input log, read a frame at a time; frames a batch could not take are
// handed back and come again first.
class Splitter::Source {
public:
    Source(cxrlog_t &log, Position pos) : log_(log), pos_(pos) {}

    Item next() {
        if (!back_.empty()) {
            Item item = std::move(back_.front());
            back_.pop_front();
            return item;
        }
        Item item;
        item.at = pos_.offset;
        const dp_result_t res = cxrlog_readExceptionRecord(&log_, &item.buf, &item.ninst);
        if (res == RESULT_NOT_AVAILABLE) return item;  // the end of the log
        item.kind = Item::Kind::Failed;
        if (res != RESULT_OK) {
            item.why = malformedFrame(res);
            return item;
        }
        const long newOffset = cxrlog_tell(&log_);
        long newFilelen = inputLength(log_);
        if (newOffset == -1 || newFilelen == -1) {
            item.why = "can't get the crashlog position or length";
            return item;
        }
        if (newFilelen < pos_.filelen) newFilelen = pos_.filelen;  // never decreases in a run
        pos_ = Position{newFilelen, newOffset};
        item.kind = Item::Kind::Frame;
        item.after = pos_;
        return item;
    }

    // Hands items back, in their order, to come before anything not yet read.
    void giveBack(std::vector<Item> items) {
        for (auto it = items.rbegin(); it != items.rend(); ++it) back_.push_front(std::move(*it));
    }

private:
    cxrlog_t &log_;
    Position pos_;  // behind the last frame read
    std::deque<Item> back_;
};

// One batch: its frames, and the folders and logs they go to.
class Splitter::Batch {
public:
    Batch(CrashDir &dir, std::set<std::string> &checked) : dir_(dir), checked_(checked) {
        struct stat st;
        if (fstat(dir_.fd(), &st) == 0)
            dev_ = st.st_dev;
        else
            elsewhere_ = true;
    }

    struct Planned {
        Item item;
        std::array<int, 3> folders;  // session, version, bin
        int log;
    };
    std::vector<Planned> planned;
    std::size_t bytes = 0;

    // Looks at where item goes, without changing anything but a torn tail:
    // "" when it can be filed, Full when the batch has no room for its log,
    // else why it cannot be filed.
    static constexpr char kFull[] = "\x01";
    std::string plan(Item &item, std::size_t maxLogs, std::size_t maxFolders);

    // Appends the frame of planned[i], making its folders and log as
    // needed; the reason when it could not, else "".
    std::string file(const Planned &p);

    // Syncs the logs appended to and the folders that got new names, the
    // crash directory included, and the data of each extra descriptor
    // (those not -1, each with the reason should it fail): one by one, or
    // from kSyncFileSystemFrom files on with the file system, when all lie
    // on the crash directory's. The reason when one failed, else "".
    std::string sync(const std::vector<std::pair<int, std::string>> &extras);

    std::size_t logs() const { return logs_.size(); }

    Journal journal(const std::string &end) const {
        Journal j{end, {}};
        for (const Log &l : logs_) j.logs.push_back(JournalEntry{l.rel, l.before});
        return j;
    }

private:
    struct Folder {
        std::string rel;  // relative to the crash directory
        std::string name;
        int parent;  // index, or -1 for the crash directory
        int depth;
        enum class State { Present, Missing, Made } state = State::Present;
        bool modeOk = true;
        bool newNames = false;
        Fd fd;
    };
    struct Log {
        std::string rel, name;
        int folder;
        long before = JournalEntry::kNew;
        long length = 0;
        bool appended = false;
        Fd fd;
    };

    int parentFd(int parent) const { return parent < 0 ? dir_.fd() : folders_[parent].fd.get(); }
    // The folder rel (in parent, named name); -1 with why when it cannot be used.
    int folder(const std::string &rel, int parent, const std::string &name, std::string &why);
    // The log rel in folder f; -1 with why when it cannot be used, -2 when
    // the batch has no room for it.
    int log(const std::string &rel, int f, std::size_t maxLogs, std::string &why);
    // Opens the log l for appending; the reason when it could not, else "".
    std::string openLog(Log &l, int flags);

    CrashDir &dir_;
    std::set<std::string> &checked_;
    std::vector<Folder> folders_;
    std::map<std::string, int> folderIndex_;
    std::vector<Log> logs_;
    std::map<std::string, int> logIndex_;
    bool rootNewNames_ = false;
    // The crash directory's file system, and whether a folder or log of
    // the batch lies on another (a file system mounted inside the tree),
    // which a sync of the crash directory's file system would miss.
    dev_t dev_ = 0;
    bool elsewhere_ = false;
};

int Splitter::Batch::folder(const std::string &rel, int parent, const std::string &name, std::string &why) {
    if (const auto it = folderIndex_.find(rel); it != folderIndex_.end()) return it->second;
    Folder f;
    f.rel = rel;
    f.name = name;
    f.parent = parent;
    f.depth = static_cast<int>(std::count(rel.begin(), rel.end(), '/'));
    const std::string path = dir_.pathOf(rel);
    if (parent >= 0 && folders_[parent].state == Folder::State::Missing) {
        f.state = Folder::State::Missing;
    } else {
        OpenedAt r = openFolderAt(parentFd(parent), name);
        struct stat st;
        switch (r.met) {
            case Met::Missing:
                f.state = Folder::State::Missing;
                break;
            case Met::Link:
                why = linkText(path);
                return -1;
            case Met::Opened:
                // A folder without every bit of the mode is not used, as
                // when it was first made.
                if (fstat(r.fd.get(), &st) == 0 && (st.st_mode & kDirMode) == kDirMode) {
                    if (st.st_dev != dev_) elsewhere_ = true;
                    f.fd = std::move(r.fd);
                    break;
                }
                why = folderModeText(path);
                return -1;
            default:
                why = folderText(path, r.err);
                return -1;
        }
    }
    folders_.push_back(std::move(f));
    folderIndex_.emplace(rel, static_cast<int>(folders_.size() - 1));
    return static_cast<int>(folders_.size() - 1);
}

std::string Splitter::Batch::openLog(Log &l, int flags) {
    const std::string path = dir_.pathOf(l.rel);
    OpenedAt r = openFileAt(folders_[l.folder].fd.get(), l.name, flags, 0666);
    if (r.met == Met::Failed && r.err == EACCES && (flags & O_ACCMODE) == O_RDWR) {
        // Writable only: appended to without the look at its end, as ever.
        r = openFileAt(folders_[l.folder].fd.get(), l.name, (flags & ~O_ACCMODE) | O_WRONLY, 0666);
    }
    switch (r.met) {
        case Met::Opened:
            l.fd = std::move(r.fd);
            return "";
        case Met::Missing:
            return "";
        case Met::Link:
            return linkText(path);
        case Met::Other:
            return path + " is not a regular file";
        case Met::Failed:
            break;
    }
    return appendText(path, RESULT_NOT_AVAILABLE, r.err);
}

int Splitter::Batch::log(const std::string &rel, int f, std::size_t maxLogs, std::string &why) {
    if (const auto it = logIndex_.find(rel); it != logIndex_.end()) return it->second;
    if (logs_.size() >= maxLogs) return -2;
    Log l;
    l.rel = rel;
    l.name = rel.substr(rel.rfind('/') + 1);
    l.folder = f;
    if (folders_[f].state != Folder::State::Missing) {
        why = openLog(l, O_RDWR | O_APPEND);
        if (!why.empty()) return -1;
    }
    if (l.fd) {
        // Only a kill of an earlier run, or a power loss, leaves a frame
        // cut short: a failed append of this run is taken back.
        const std::string path = dir_.pathOf(rel);
        if (checked_.insert(rel).second && cxr::repairTornTail(l.fd.get()) == cxr::TailRepair::Failed) {
            why = "can't cut off the frame left cut short at the end of " + path + reasonOf(errno);
            return -1;
        }
        struct stat st;
        if (fstat(l.fd.get(), &st) != 0) {
            why = appendText(path, RESULT_NOT_AVAILABLE, errno);
            return -1;
        }
        l.before = l.length = static_cast<long>(st.st_size);
        if (st.st_dev != dev_) elsewhere_ = true;
    }
    logs_.push_back(std::move(l));
    logIndex_.emplace(rel, static_cast<int>(logs_.size() - 1));
    return static_cast<int>(logs_.size() - 1);
}

std::string Splitter::Batch::plan(Item &item, std::size_t maxLogs, std::size_t maxFolders) {
    const cxr::OwnedRecord rec(item.buf);
    if (!rec.decoded()) return cxr::format("record does not decode (error %d)", rec.rc);

    const cxr::tree::BucketPlace place = placeOf(rec.cxr);
    const std::string rel = cxr::tree::logPath(place);
    if (dir_.pathOf(rel).size() > kPathMax) return "output path " + dir_.pathOf(rel) + " is longer than 254 characters";

    const std::string session = cxr::tree::sessionDir(place.session);
    const std::string version = cxr::tree::versionDir(place.session, place.version);
    const std::string bin = cxr::tree::binDir(place.session, place.version);
    const std::string *levels[] = {&session, &version, &bin};
    // Room in the batch: its logs and folders stay open until its end.
    std::size_t newFolders = 0;
    for (const std::string *f : levels) newFolders += folderIndex_.count(*f) == 0 ? 1 : 0;
    if ((logIndex_.count(rel) == 0 && logs_.size() >= maxLogs) || folders_.size() + newFolders > maxFolders)
        return kFull;

    Planned p{std::move(item), {}, -1};
    std::string why;
    int parent = -1;
    for (int level = 0; level < 3; ++level) {
        const std::string &folderRel = *levels[level];
        const std::string name = folderRel.substr(folderRel.rfind('/') + 1);
        parent = p.folders[level] = folder(folderRel, parent, name, why);
        if (parent < 0) {
            item = std::move(p.item);
            return why;
        }
    }
    p.log = log(rel, p.folders[2], maxLogs, why);
    if (p.log < 0) {
        item = std::move(p.item);
        return p.log == -2 ? kFull : why;
    }
    bytes += CXRLOG_HEADER_SIZE + p.item.buf.buflen;
    planned.push_back(std::move(p));
    return "";
}

std::string Splitter::Batch::file(const Planned &p) {
    for (int level = 0; level < 3; ++level) {
        Folder &f = folders_[p.folders[level]];
        const std::string path = dir_.pathOf(f.rel);
        if (f.state == Folder::State::Missing) {
            const int in = parentFd(f.parent);
            if (mkdirat(in, f.name.c_str(), kDirMode) != 0) return folderText(path, errno);
            OpenedAt r = openFolderAt(in, f.name);
            if (r.met != Met::Opened) return r.met == Met::Link ? linkText(path) : folderText(path, r.err);
            struct stat st;
            f.modeOk = fstat(r.fd.get(), &st) == 0 && (st.st_mode & kDirMode) == kDirMode;
            if (f.modeOk && st.st_dev != dev_) elsewhere_ = true;
            f.fd = std::move(r.fd);
            f.state = Folder::State::Made;
            (f.parent < 0 ? rootNewNames_ : folders_[f.parent].newNames) = true;
        } else if (!f.modeOk) {
            // Made by an earlier frame without every bit of the mode (a
            // umask): not used again.
            return folderModeText(path);
        }
    }

    Log &l = logs_[p.log];
    const std::string path = dir_.pathOf(l.rel);
    if (!l.fd) {
        const std::string why = openLog(l, O_WRONLY | O_APPEND | O_CREAT);
        if (!why.empty()) return why;
        if (!l.fd) return appendText(path, RESULT_NOT_AVAILABLE);
        struct stat st;
        l.length = fstat(l.fd.get(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
        folders_[l.folder].newNames = true;
        checked_.insert(l.rel);  // made here: no torn tail to look for
    }
    unsigned char frame[CXRLOG_HEADER_SIZE + CXR_BUF_MAX];
    const int n = cxrlog_writetobuf(&p.item.buf, p.item.ninst, frame, sizeof frame);
    if (n < 0) return appendText(path, RESULT_INVALID);
    if (!writeAll(l.fd.get(), frame, static_cast<std::size_t>(n))) {
        const int err = errno;
        // Take back what reached the file, so that no frame is left cut
        // short behind good ones; should the cut fail, the next run's
        // look at the log's end cuts it.
        [[maybe_unused]] const int cut = ftruncate(l.fd.get(), static_cast<off_t>(l.length));
        return appendText(path, RESULT_FAILED, err);
    }
    l.length += n;
    l.appended = true;
    return "";
}

std::string Splitter::Batch::sync(const std::vector<std::pair<int, std::string>> &extras) {
    std::vector<std::pair<int, bool>> fds;
    std::vector<std::string> names;
    for (const auto &[fd, name] : extras) {
        if (fd < 0) continue;
        fds.emplace_back(fd, true);
        names.push_back(name);
    }
    for (const Log &l : logs_) {
        if (!l.appended) continue;
        fds.emplace_back(l.fd.get(), true);
        names.push_back("can't push " + dir_.pathOf(l.rel) + " to the disk");
    }
    // Folders deepest first, the crash directory last.
    std::vector<const Folder *> changed;
    for (const Folder &f : folders_)
        if (f.newNames) changed.push_back(&f);
    std::stable_sort(changed.begin(), changed.end(),
                     [](const Folder *a, const Folder *b) { return a->depth > b->depth; });
    for (const Folder *f : changed) {
        fds.emplace_back(f->fd.get(), false);
        names.push_back("can't push directory " + dir_.pathOf(f->rel) + " to the disk");
    }
    if (rootNewNames_) {
        fds.emplace_back(dir_.fd(), false);
        names.push_back("can't push directory " + dir_.path() + " to the disk");
    }
    if (fds.size() >= kSyncFileSystemFrom && !elsewhere_ && syncFileSystemReports()) {
        if (dir_.syncFileSystem()) return "";
        const int err = errno;
        return "can't push the files of the batch under " + dir_.path() + " to the disk" + reasonOf(err);
    }
    int err = 0;
    const int failed = syncAll(fds, dir_.durability(), &err);
    return failed < 0 ? "" : names[static_cast<std::size_t>(failed)] + reasonOf(err);
}

Splitter::Splitter(CrashDir &dir, DatFile &dat, BatchLimits limits) : dir_(dir), dat_(dat), limits_(limits) {
    limits_.logs = logsWithinOpenLimit(limits_.logs, limits_.folders);
}

SplitResult Splitter::run(cxrlog_t &log, Position pos) {
    SplitResult result;
    Source source(log, pos);
    bool journalMade = false;  // a journal may lie in the crash directory
    bool keepJournal = false;  // it must stay for the next run to undo its batch
    const std::size_t baseFrames = std::max<std::size_t>(limits_.frames, 1);
    std::size_t cutFrames = SIZE_MAX;  // lower while a journal too long is tried again
    const long startOffset = pos.offset;

    // Undoes the batch whose journal is in place; "" when it is undone.
    const auto undo = [&]() -> std::string {
        std::string why;
        switch (recoverJournal(dir_, kDatName, why, true)) {
            case Recovery::None:
            case Recovery::Done:
            case Recovery::CutBack:
                return "";
            default:
                keepJournal = true;
                return why;
        }
    };

    for (bool more = true; more && !result.stop;) {
        // ---- read the batch -------------------------------------------
        Batch batch(dir_, checked_);
        std::vector<Item> rest;  // read but not taken: the end, a failure, a frame without room
        const auto started = Clock::now();
        // The frame bound grows with the logs the batch has, up to
        // manyFrames, unless a journal too long cut it.
        const auto frameBound = [&] {
            const std::size_t perLogs = limits_.framesPerLog * batch.logs();
            return std::min(cutFrames, std::max(baseFrames, std::min(perLogs, limits_.manyFrames)));
        };
        while (batch.planned.size() < frameBound() && batch.bytes < limits_.bytes &&
               Clock::now() - started < limits_.time) {
            Item item = source.next();
            if (item.kind == Item::Kind::Frame) dat_.read(item.at, item.buf);
            if (item.kind != Item::Kind::Frame) {
                rest.push_back(std::move(item));
                break;
            }
            const std::string why =
                batch.plan(item, std::max<std::size_t>(limits_.logs, 1), std::max<std::size_t>(limits_.folders, 3));
            if (why.empty()) continue;
            if (why != Batch::kFull) {
                item.kind = Item::Kind::Failed;
                item.why = why;
            }
            rest.push_back(std::move(item));
            break;
        }
        if (batch.planned.empty()) {
            const Item &last = rest.front();  // never a frame: a batch takes at least one
            if (last.kind == Item::Kind::Failed) result.stop.emplace(last.at, last.why);
            break;
        }

        // ---- 1. the journal --------------------------------------------
        journalMade = true;
        if (!writeJournal(dir_, batch.journal(formatDat(batch.planned.back().item.after.filelen,
                                                        batch.planned.back().item.after.offset)))) {
            if (batch.planned.size() > 1) {
                // A journal this long cannot be written (a full disk, a
                // size limit): try again with half the batch.
                std::vector<Item> all;
                for (Batch::Planned &p : batch.planned) all.push_back(std::move(p.item));
                for (Item &item : rest) all.push_back(std::move(item));
                cutFrames = std::max<std::size_t>(batch.planned.size() / 2, 1);
                source.giveBack(std::move(all));
                continue;
            }
            result.stop.emplace(batch.planned.front().item.at,
                                "can't write the journal " + dir_.pathOf(kJournalName) + reasonOf(errno));
            break;
        }
        cutFrames = SIZE_MAX;

        // ---- 2. the frames ---------------------------------------------
        std::size_t done = 0;
        for (; done < batch.planned.size(); ++done) {
            const std::string why = batch.file(batch.planned[done]);
            if (!why.empty()) {
                result.stop.emplace(batch.planned[done].item.at, why);
                break;
            }
        }
        if (!result.stop && !rest.empty()) {
            if (rest.front().kind == Item::Kind::Failed) result.stop.emplace(rest.front().at, rest.front().why);
            if (rest.front().kind != Item::Kind::Frame)
                more = false;
            else
                source.giveBack(std::move(rest));
        }
        if (done == 0) break;  // nothing appended: nothing to undo or commit
        const long batchAt = batch.planned.front().item.at;
        const Position end = batch.planned[done - 1].item.after;

        // Ends the run at the batch's first frame with the batch undone;
        // should the undo fail, its journal stays for the next run, which
        // says so.
        const auto fail = [&](const std::string &why) {
            const std::string undone = undo();
            result.stop.emplace(batchAt, undone.empty() ? why : why + "; " + undone);
            if (keepJournal)
                result.journalLeft = cxr::format(
                    "the journal %s stays, with %zu %s appended behind the dat file: the next run cuts the "
                    "logs it names back to the lengths it records and files those frames again from offset %ld",
                    dir_.pathOf(kJournalName).c_str(), done, done == 1 ? "frame" : "frames", batchAt);
        };
        const std::string cantWriteDat = "can't write datfile " + dat_.path();

        // ---- 3. the syncs, the dat file's next content among them -----
        const bool staged = dat_.stage(end);
        const int stageErr = staged ? 0 : errno;
        if (const std::string why =
                batch.sync({{dat_.stagedFd(), cantWriteDat}, {dat_.stagedStatesFd(), cantWriteDat}});
            !why.empty() || !staged) {
            fail(staged ? why : cantWriteDat + reasonOf(stageErr));
            break;
        }
        // A batch cut short by a failure ends earlier than its journal says.
        if (done < batch.planned.size() && !writeJournal(dir_, batch.journal(formatDat(end.filelen, end.offset)))) {
            fail("can't write the journal " + dir_.pathOf(kJournalName) + reasonOf(errno));
            break;
        }

        // ---- 4. the dat file -------------------------------------------
        if (!dat_.publish(true)) {
            fail(cantWriteDat + reasonOf(errno));
            break;
        }
        pos = end;
        result.frames += static_cast<int64_t>(done);
        result.bytes = pos.offset - startOffset;
        ++result.batches;
        if (onBatch_) onBatch_(result, pos);
    }

    // A run that filed no batch puts its start position (pos, still) in
    // place; a batch undone may have staged its own end meanwhile.
    if (result.batches == 0) result.settled = dat_.stage(pos) && dat_.settle();
    // The last dat file reaches the disk for good before the journal goes.
    // Its removal is made to last by the next sync of the crash directory,
    // which comes before the dat file moves again (settle(), or the next
    // batch's journal).
    if (journalMade && !keepJournal) {
        if (dir_.syncIfPending()) removeJournal(dir_, false);
    } else {
        dat_.finish();
    }
    return result;
}

}  // namespace cxr::split
