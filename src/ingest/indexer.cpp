#include "ingest/indexer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cxr/cxrlog.h"
#include "cxr_cxx/files.h"
#include "cxr_cxx/frame_reader.h"
#include "ingest/file_tail.h"
#include "ingest/index_store.h"
#include "ingest/payload_cache.h"
#include "ingest/record_facts.h"
#include "ingest/schema.h"
#include "ingest/sources.h"
#include "ingest/tree_walk.h"
#include "text/time_parse.h"
#include "tree/crash_tree.h"

namespace cxr::index {
namespace {

// A transaction is committed once it holds this many frames or files;
// a file with more frames is committed in several pieces.
constexpr int64_t kFramesPerCommit = 200000;
constexpr int64_t kFilesPerCommit = 2000;

// How long ago a file's status must have changed for its change time to
// tell a later change apart: beyond the coarsest clock tick of a file
// system's times.
constexpr int64_t kSettledNs = 1000000000;

std::string errnoText(int err) { return std::strerror(err); }

class Indexer {
public:
    Indexer(db::Database &db, const IndexRun &run, IndexObserver &observer)
        : db_(db), run_(run), observer_(observer), store_(db, run.source) {}

    IndexSummary index() {
        std::unordered_map<std::string, FileRow> rows = store_.loadFiles();
        auto found = walkTree(run_.crashDir, [this](TreeFault fault, const std::string &line) {
            ++(fault == TreeFault::Link ? summary_.links : summary_.unreadable);
            observer_.problem(line);
        });
        if (!found) throw db::DbError(run_.crashDir + ": cannot read the crash directory: " + errnoText(errno));
        std::vector<TreeFile> &tree = *found;

        // One stat per file decides what to read: an unchanged file (its
        // length and status change time as when it was read to its end)
        // is left alone; one whose reading stopped short is read again
        // from there (cut back to that point, it clears); any other has
        // its tail checked first (indexFile).
        struct Work {
            TreeFile *file;
            FileRow *row;
        };
        std::vector<Work> work;
        for (TreeFile &f : tree) {
            FileRow &row = rows[f.path];
            if (row.id != 0 && sameFile(row, f.st) && f.st.st_size == row.indexedTo && !row.stopOffset &&
                !row.modulesMissing && row.changedNs == changedNs(f.st) && (row.tail || row.indexedTo == 0))
                continue;
            const bool goesOn = row.id != 0 && sameFile(row, f.st) && f.st.st_size >= row.indexedTo;
            progress_.bytesToRead += f.st.st_size - (goesOn ? row.indexedTo : 0);
            work.push_back({&f, &row});
        }
        progress_.filesToRead = static_cast<int64_t>(work.size());
        observer_.progress(progress_);

        for (const Work &w : work) {
            indexFile(*w.file, *w.row);
            ++progress_.filesDone;
            observer_.progress(progress_);
        }
        commit();
        settleVanished(tree, rows);
        return summary_;
    }

private:
    // The files of the index that are no longer in the tree: counted, or
    // removed with run.prune; the number left is recorded for the source.
    void settleVanished(const std::vector<TreeFile> &tree, const std::unordered_map<std::string, FileRow> &rows) {
        std::unordered_set<std::string> present;
        for (const TreeFile &f : tree) present.insert(f.path);
        std::vector<int64_t> gone, foreign;
        for (const auto &[path, row] : rows) {
            if (row.id == 0 || present.count(path) > 0) continue;
            // A row of a path not in the tree's layout (a folder "03" an
            // older version took for "3") counts frames of another file
            // of its bucket a second time: it goes, --prune or not.
            if (!tree::parseLogPath(path)) {
                foreign.push_back(row.id);
                ++summary_.foreign;
                summary_.foreignCrashes += row.count;
                continue;
            }
            struct stat st;
            const std::string full = run_.crashDir + "/" + path;
            if (lstat(full.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) continue;
            gone.push_back(row.id);
            if (run_.prune) {
                ++summary_.pruned;
                summary_.prunedCrashes += row.count;
            } else {
                ++summary_.vanished;
            }
        }
        db::Transaction tx(db_);
        if (run_.prune) store_.removeFiles(gone);
        if (!foreign.empty()) store_.removeFiles(foreign);
        recordVanished(db_, run_.source, summary_.vanished);
        tx.commit();
    }

    static bool sameFile(const FileRow &row, const struct stat &st) {
        return row.device == static_cast<int64_t>(st.st_dev) && row.inode == static_cast<int64_t>(st.st_ino);
    }

    static int64_t changedNs(const struct stat &st) {
        return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_ctim.tv_nsec);
    }

    // Whether the file still holds the frames its row counts up to its
    // indexed offset: their tail there as it was (window_ then holds it).
    // False for a row without a tail (an index from before tails were
    // kept). Reports a read error and returns none: the file waits.
    std::optional<bool> holdsIndexed(const std::string &path, int fd, const FileRow &row) {
        window_.clear();
        if (row.indexedTo == 0) return true;
        if (!row.tail) return false;
        switch (checkTail(fd, row.indexedTo, *row.tail, window_)) {
            case TailCheck::Holds:
                return true;
            case TailCheck::Changed:
                ++summary_.changed;
                return false;
            case TailCheck::ReadError:
                break;
        }
        ++summary_.unreadable;
        observer_.problem(path + ": cannot read at offset " + std::to_string(row.tail->offset) + ": " +
                          errnoText(errno));
        return std::nullopt;
    }

    void indexFile(const TreeFile &f, FileRow &row) {
        const std::string full = run_.crashDir + "/" + f.path;
        // Only a regular file, never through a symbolic link: a fifo or a
        // device put in a log's place is reported, never waited for.
        std::string why;
        const int fd = cxr::openRegularFile(full, why, true);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) != 0) why = errnoText(errno);
        if (fd < 0 || !why.empty()) {
            ++summary_.unreadable;
            observer_.problem(f.path + ": cannot read: " + why);
            if (fd >= 0) close(fd);
            return;
        }
        // A file with another identity, shorter than what was indexed, or
        // changed before that point (its tail not there as it was), is a
        // new log: what its predecessor added goes first.
        // Its frames read again keep the days they were first seen (oldest
        // first, frame by frame), and the file its first time seen.
        bool fresh = row.id == 0 || !sameFile(row, st) || st.st_size < row.indexedTo;
        // A file read only to check its tail has nothing to add.
        const bool checkOnly = !fresh && st.st_size == row.indexedTo && !row.stopOffset && !row.modulesMissing;
        if (!fresh) {
            const std::optional<bool> holds = holdsIndexed(f.path, fd, row);
            if (!holds) {
                close(fd);
                return;
            }
            fresh = !*holds;
        }
        if (fresh) window_.clear();
        if (fresh || !checkOnly) ++summary_.files;
        carried_.clear();
        if (fresh) {
            std::optional<int64_t> firstSeen;
            if (row.id != 0) {
                begin();
                const std::vector<DayFrames> history = store_.clearFile(row);
                carried_.assign(history.begin(), history.end());
                firstSeen = row.firstSeen;
            }
            const int64_t id = row.id;
            const bool modulesMissing = row.modulesMissing;
            row = FileRow();
            row.id = id;
            row.modulesMissing = modulesMissing;
            carriedFirstSeen_ = carried_.empty() ? std::nullopt : firstSeen;
            row.device = static_cast<int64_t>(st.st_dev);
            row.inode = static_cast<int64_t>(st.st_ino);
        }
        row.bucket = f.bucket;
        row.lengthSeen = st.st_size;
        // A status change time of the last second is not kept: a write in
        // the same clock tick, after this read, may leave it as it is.
        const int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        row.changedNs = now - changedNs(st) >= kSettledNs ? std::optional<int64_t>(changedNs(st)) : std::nullopt;
        FileDelta delta;
        payloads_.clear();
        if (row.modulesMissing) {
            // An index from before module counts: what was indexed of the
            // file gives its module rows, and nothing else, in the same
            // write as the file leaves module_gaps.
            if (row.indexedTo > 0 && !addIndexedModules(f.path, fd, row, delta)) {
                close(fd);
                return;
            }
            // Module rows it may hold already are made again (a file read
            // from its start has had every row cleared above).
            if (row.id != 0 && row.indexedTo > 0) {
                begin();
                store_.clearModules(row);
            }
            row.modulesComplete = true;
        }
        // Reading from where the last read stopped: a stop found below is
        // recorded again, none clears the old one.
        row.stopOffset.reset();
        row.stopReason.reset();

        cxr::FrameReader reader = cxr::FrameReader::ofFile(fd, row.indexedTo, st.st_size);
        cxr::Frame frame;
        int64_t pending = 0;
        for (bool more = true; more;) {
            switch (reader.next(frame)) {
                case cxr::Step::Frame:
                    addFrame(f.path, frame, row, delta);
                    if (++pending % 4096 == 0) observer_.progress(progress_);
                    if (framesInTransaction_ + pending >= kFramesPerCommit) {
                        write(f.path, row, delta, pending);
                        commit();
                    }
                    continue;
                case cxr::Step::End:
                case cxr::Step::CutShort:  // its end comes with a later run
                    break;
                case cxr::Step::BadHeader:
                    ++summary_.badHeaders;
                    row.stopOffset = frame.offset;
                    row.stopReason = kStopBadHeader;
                    observer_.problem(f.path + ": malformed frame header at offset " + std::to_string(frame.offset) +
                                      "; the rest of the file waits for the next run");
                    break;
                case cxr::Step::ReadError:
                    ++summary_.unreadable;
                    row.stopOffset = frame.offset;
                    row.stopReason = kStopReadError + errnoText(reader.error());
                    observer_.problem(f.path + ": cannot read at offset " + std::to_string(frame.offset) + ": " +
                                      errnoText(reader.error()));
                    break;
            }
            more = false;
        }
        close(fd);
        write(f.path, row, delta, pending);
        if (framesInTransaction_ >= kFramesPerCommit || filesInTransaction_ >= kFilesPerCommit) commit();
    }

    void addFrame(const std::string &path, const cxr::Frame &frame, FileRow &row, FileDelta &delta) {
        const int64_t size = CXRLOG_HEADER_SIZE + frame.buf.buflen;
        row.indexedTo = frame.offset + size;
        window_.add(frame);
        progress_.bytesDone += size;
        ++progress_.framesDone;
        ++summary_.frames;
        summary_.bytes += size;

        const bool first = !row.firstOffset;
        const DecodedPayload &d = payloads_.decode(frame.buf, first ? &delta.stack : nullptr);
        if (!d.decoded()) {
            ++row.damaged;
            ++summary_.damagedFrames;
            observer_.problem(path + ": frame at offset " + std::to_string(frame.offset) +
                              ": record does not decode (error " + std::to_string(d.rc) + "); skipped");
            return;
        }
        const RecordFacts &facts = d.facts;
        const int64_t n = frame.ninst;
        ++row.frames;
        row.count += n;
        if (first) {
            row.firstOffset = frame.offset;
            row.firstSeen = !carried_.empty() && carriedFirstSeen_ ? *carriedFirstSeen_ : run_.runTime;
            row.code = facts.code;
        }
        CountDelta &day = delta.days[frameDay()];
        day.count += n;
        ++day.frames;
        row.lastOffset = frame.offset;
        row.lastSeen = run_.runTime;
        auto add = [&](const char *kind, const std::string &name) {
            CountDelta &c = delta.counts[{kind, name}];
            c.count += n;
            ++c.frames;
        };
        add(kCountCode, std::to_string(facts.code));
        add(kCountPlatform, std::to_string(facts.platform));
        add(kCountLanguage, std::to_string(facts.language));
        for (const std::string &a : facts.adapters) add(kCountAdapter, a);
        if (facts.system) add(kCountSystem, *facts.system);
        addModules(facts, n, delta);
        for (std::size_t i = 0; i < facts.comments.size() && row.comments < kCommentsKept; ++i) {
            delta.comments.push_back({frame.offset, static_cast<int64_t>(i), facts.comments[i]});
            ++row.comments;
        }
    }

    static void addModules(const RecordFacts &facts, int64_t n, FileDelta &delta) {
        for (const std::string &m : facts.modules) {
            CountDelta &c = delta.counts[{kCountModule, m}];
            c.count += n;
            ++c.frames;
        }
    }

    // The module rows of the frames indexed before, read again from the
    // file's start to where its indexing got; false (a problem reported,
    // the file left for the next run) when they cannot all be read.
    bool addIndexedModules(const std::string &path, int fd, const FileRow &row, FileDelta &delta) {
        cxr::FrameReader reader = cxr::FrameReader::ofFile(fd, 0, row.indexedTo);
        cxr::Frame frame;
        for (;;) {
            switch (reader.next(frame)) {
                case cxr::Step::Frame: {
                    const DecodedPayload &d = payloads_.decode(frame.buf);
                    if (d.decoded()) addModules(d.facts, frame.ninst, delta);
                    continue;
                }
                case cxr::Step::End:
                    return true;
                case cxr::Step::CutShort:
                case cxr::Step::BadHeader:
                    observer_.problem(path + ": the frames indexed before are not all there (offset " +
                                      std::to_string(frame.offset) + "); its module counts wait for the next run");
                    ++summary_.unreadable;
                    return false;
                case cxr::Step::ReadError:
                    observer_.problem(path + ": cannot read at offset " + std::to_string(frame.offset) + ": " +
                                      errnoText(reader.error()));
                    ++summary_.unreadable;
                    return false;
            }
        }
    }

    // The day of the next frame that decodes: a day of the history the
    // file had, while frames of it are left, else the run's.
    int64_t frameDay() {
        while (!carried_.empty() && carried_.front().frames <= 0) carried_.pop_front();
        if (carried_.empty()) return runDay_;
        --carried_.front().frames;
        return carried_.front().day;
    }

    void write(const std::string &path, FileRow &row, FileDelta &delta, int64_t &pending) {
        row.tail = window_.tail();
        begin();
        store_.writeFile(path, row, delta);
        delta.clear();
        framesInTransaction_ += pending;
        pending = 0;
        ++filesInTransaction_;
    }

    void begin() {
        if (!tx_) tx_.emplace(db_);
    }
    void commit() {
        if (tx_) {
            store_.flushSums();
            tx_->commit();
        }
        tx_.reset();
        framesInTransaction_ = filesInTransaction_ = 0;
    }

    db::Database &db_;
    const IndexRun &run_;
    IndexObserver &observer_;
    IndexStore store_;
    IndexSummary summary_;
    IndexProgress progress_;
    std::optional<db::Transaction> tx_;
    int64_t framesInTransaction_ = 0, filesInTransaction_ = 0;
    PayloadCache payloads_;
    const int64_t runDay_ = cxr::text::dayOf(run_.runTime);
    std::deque<DayFrames> carried_;  // the history of the file being read again
    std::optional<int64_t> carriedFirstSeen_;
    TailWindow window_;  // the last frames indexed of the file being read
};

}  // namespace

std::string absolutePath(const std::string &crashDir) {
    char *abs = realpath(crashDir.c_str(), nullptr);
    std::string path = abs != nullptr ? abs : crashDir;
    std::free(abs);
    return path;
}

std::string defaultSource(const std::string &crashDir) { return hostName() + ":" + absolutePath(crashDir); }

IndexSummary indexTree(db::Database &db, const IndexRun &run, IndexObserver &observer) {
    return Indexer(db, run, observer).index();
}

}  // namespace cxr::index
