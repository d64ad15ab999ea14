#include "ingest/indexer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "cxr/cxrlog.h"
#include "cxr_cxx/frame_reader.h"
#include "cxr_cxx/owned_record.h"
#include "ingest/index_store.h"
#include "ingest/record_facts.h"
#include "ingest/schema.h"
#include "tree/crash_tree.h"

namespace cxr::index {
namespace {

// A transaction is committed once it holds this many frames or files;
// a file with more frames is committed in several pieces.
constexpr int64_t kFramesPerCommit = 200000;
constexpr int64_t kFilesPerCommit = 2000;
// Distinct payloads whose facts are remembered while one file is read.
constexpr std::size_t kRememberedPayloads = 4096;

std::string errnoText(int err) { return std::strerror(err); }

struct TreeFile {
    std::string path;  // relative to the crash directory
    BucketKey bucket;
    struct stat st;
};

class TreeWalk {
public:
    TreeWalk(const std::string &root, IndexObserver &observer, IndexSummary &summary)
        : root_(root), observer_(observer), summary_(summary) {}

    std::vector<TreeFile> files() {
        std::vector<TreeFile> out;
        std::vector<std::string> sessions;
        if (!list("", sessions, true))
            throw db::DbError(root_ + ": cannot read the crash directory: " + errnoText(errno));
        for (const std::string &s : sessions) {
            const auto session = tree::parseSession(s);
            if (!session) continue;
            std::vector<std::string> versions;
            if (!list(s, versions)) continue;
            for (const std::string &v : versions) {
                const auto version = tree::parseVersion(v);
                if (!version) continue;
                // The folders' names as found: a number may have leading zeros.
                const std::string bin = s + "/" + v + "/" + std::string(tree::kBinDirName);
                std::vector<std::string> logs;
                if (!list(bin, logs)) continue;
                for (const std::string &name : logs) {
                    const auto sig = tree::parseLogFileName(name);
                    if (!sig) continue;
                    TreeFile f;
                    f.path = bin + "/" + name;
                    f.bucket = {*session, version->major, version->minor, *sig};
                    if (stat((root_ + "/" + f.path).c_str(), &f.st) != 0) {
                        problem(f.path + ": cannot read: " + errnoText(errno));
                        continue;
                    }
                    if (!S_ISREG(f.st.st_mode)) continue;
                    out.push_back(std::move(f));
                }
            }
        }
        return out;
    }

private:
    // The names in a folder of the tree, sorted; false (reported unless
    // it is the root) when it cannot be read. A name missing is no fault.
    bool list(const std::string &rel, std::vector<std::string> &names, bool root = false) {
        const std::string path = rel.empty() ? root_ : root_ + "/" + rel;
        DIR *dir = opendir(path.c_str());
        if (dir == nullptr) {
            if (root) return false;
            if (errno != ENOENT && errno != ENOTDIR) problem(rel + "/: cannot read: " + errnoText(errno));
            return false;
        }
        errno = 0;
        while (const dirent *e = readdir(dir)) {
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        }
        const int err = errno;
        closedir(dir);
        if (err != 0) {
            if (root) return false;
            problem(rel + "/: cannot read: " + errnoText(err));
        }
        std::sort(names.begin(), names.end());
        return true;
    }

    void problem(const std::string &line) {
        ++summary_.unreadable;
        observer_.problem(line);
    }

    const std::string &root_;
    IndexObserver &observer_;
    IndexSummary &summary_;
};

// A record decoded once per distinct payload while one file is read.
struct Decoded {
    dp_result_t rc = RESULT_OK;
    RecordFacts facts;
};

class Indexer {
public:
    Indexer(db::Database &db, const IndexRun &run, IndexObserver &observer)
        : db_(db), run_(run), observer_(observer), store_(db, run.source) {}

    IndexSummary index() {
        std::unordered_map<std::string, FileRow> rows = store_.loadFiles();
        std::vector<TreeFile> tree = TreeWalk(run_.crashDir, observer_, summary_).files();

        // One stat per file decides what to read: an unchanged file, read
        // to its end before, is left alone.
        struct Work {
            TreeFile *file;
            FileRow *row;
        };
        std::vector<Work> work;
        for (TreeFile &f : tree) {
            FileRow &row = rows[f.path];
            if (row.id != 0 && sameFile(row, f.st) && f.st.st_size == row.indexedTo) continue;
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
        return summary_;
    }

private:
    static bool sameFile(const FileRow &row, const struct stat &st) {
        return row.device == static_cast<int64_t>(st.st_dev) && row.inode == static_cast<int64_t>(st.st_ino);
    }

    void indexFile(const TreeFile &f, FileRow &row) {
        const std::string full = run_.crashDir + "/" + f.path;
        const int fd = open(full.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            ++summary_.unreadable;
            observer_.problem(f.path + ": cannot read: " + errnoText(errno));
            if (fd >= 0) close(fd);
            return;
        }
        ++summary_.files;
        // A file with another identity, or shorter than what was indexed,
        // is a new log: what its predecessor added goes first.
        if (row.id == 0 || !sameFile(row, st) || st.st_size < row.indexedTo) {
            if (row.id != 0) {
                begin();
                store_.clearFile(row.id);
            }
            const int64_t id = row.id;
            row = FileRow();
            row.id = id;
            row.device = static_cast<int64_t>(st.st_dev);
            row.inode = static_cast<int64_t>(st.st_ino);
        }
        row.bucket = f.bucket;
        row.lengthSeen = st.st_size;

        cxr::FrameReader reader = cxr::FrameReader::ofFile(fd, row.indexedTo, st.st_size);
        FileDelta delta;
        remembered_.clear();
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
                    observer_.problem(f.path + ": malformed frame header at offset " + std::to_string(frame.offset) +
                                      "; the rest of the file waits for the next run");
                    break;
                case cxr::Step::ReadError:
                    ++summary_.unreadable;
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
        progress_.bytesDone += size;
        ++progress_.framesDone;
        ++summary_.frames;
        summary_.bytes += size;

        const bool first = !row.firstOffset;
        const std::string payload(reinterpret_cast<const char *>(frame.buf.buf), frame.buf.buflen);
        auto it = remembered_.find(payload);
        if (it == remembered_.end() || first) {
            const cxr::OwnedRecord rec(frame.buf);
            Decoded d;
            d.rc = rec.rc;
            if (rec.decoded()) {
                d.facts = recordFacts(rec.cxr);
                if (first) delta.stack = recordStack(rec.cxr);
            }
            if (remembered_.size() >= kRememberedPayloads) remembered_.clear();
            it = remembered_.insert_or_assign(payload, std::move(d)).first;
        }
        const Decoded &d = it->second;
        if (d.rc != RESULT_OK && d.rc != RESULT_TRUNCATED) {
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
            row.firstSeen = run_.runTime;
            row.code = facts.code;
        }
        row.lastOffset = frame.offset;
        row.lastSeen = run_.runTime;
        delta.counts[{kCountCode, std::to_string(facts.code)}] += n;
        delta.counts[{kCountPlatform, std::to_string(facts.platform)}] += n;
        delta.counts[{kCountLanguage, std::to_string(facts.language)}] += n;
        for (const std::string &a : facts.adapters) delta.counts[{kCountAdapter, a}] += n;
        if (facts.system) delta.counts[{kCountSystem, *facts.system}] += n;
        for (std::size_t i = 0; i < facts.comments.size() && row.comments < kCommentsKept; ++i) {
            delta.comments.push_back({frame.offset, static_cast<int64_t>(i), facts.comments[i]});
            ++row.comments;
        }
    }

    void write(const std::string &path, FileRow &row, FileDelta &delta, int64_t &pending) {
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
        if (tx_) tx_->commit();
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
    std::unordered_map<std::string, Decoded> remembered_;
};

}  // namespace

std::string defaultSource(const std::string &crashDir) {
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
    char *abs = realpath(crashDir.c_str(), nullptr);
    std::string path = abs != nullptr ? abs : crashDir;
    std::free(abs);
    return std::string(host) + ":" + path;
}

IndexSummary indexTree(db::Database &db, const IndexRun &run, IndexObserver &observer) {
    return Indexer(db, run, observer).index();
}

}  // namespace cxr::index
