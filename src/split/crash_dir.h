// The crash directory as cxrsplit works in it: opened once, and every file
// and folder under it reached from that descriptor one name at a time,
// never through a symbolic link and never waiting on a fifo. A crash
// directory is shared ground (other programs and people write there), so
// a link planted where a log, a folder or one of cxrsplit's own files
// should be is refused, and nothing outside the tree is ever touched.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "cxr_cxx/files.h"
#include "tree/directory_lock.h"

namespace cxr::split {

// Every path cxrsplit handles fits a 255-byte path field: 254 characters.
inline constexpr std::size_t kPathMax = 254;

// The lock of one writer per crash directory (tree/directory_lock.h),
// held for the whole run: a second cxrsplit on the same crash directory
// waits for it or gives up. cxrcollect's own lock is another file.
inline constexpr char kLockName[] = "cxrsplit.lock";
inline constexpr tree::LockKind kSplitLock{kLockName, "cxrsplit", "splitting into it"};

// Whether what a run writes is pushed to the disk in the order that makes
// it survive a power loss. cxrsplit always syncs; Unsynced is the floor
// the benchmark measures the cost against.
enum class Durability { Synced, Unsynced };

// fdatasync (data) or fsync of fd, unless durability is Unsynced.
bool syncFd(int fd, bool data, Durability durability);

// Syncs every descriptor of fds (fdatasync when its second is true, else
// fsync), several at once: a file system commits syncs that wait together
// in one go, where one after another each waits for its own flush. -1
// when all succeeded, else the index of one that failed, with its errno
// in err.
int syncAll(const std::vector<std::pair<int, bool>> &fds, Durability durability, int *err = nullptr);

// From how many files on, a batch is synced with one syncfs of the crash
// directory's file system rather than a sync of each (syncAll): the file
// system commits it all at once, where so many syncs each wait for their
// own turn. It flushes whatever else waits on that file system too. Not
// chosen when a folder or log of the batch lies on another file system
// (one mounted inside the tree).
inline constexpr std::size_t kSyncFileSystemFrom = 256;

// Whether a syncfs reports a write that failed on the file system since
// the last one, as fdatasync does for its file (Linux 5.8 on); an earlier
// kernel's returns success whatever happened, and is never relied on.
bool syncFileSystemReports();

class CrashDir {
public:
    CrashDir() = default;
    CrashDir(const CrashDir &) = delete;
    CrashDir &operator=(const CrashDir &) = delete;

    // Opens the crash directory at path (made by the caller; the path is
    // the user's, so a link there is followed). False when it cannot be
    // opened as a directory.
    bool open(const std::string &path, Durability durability = Durability::Synced);

    int fd() const { return fd_.get(); }
    const std::string &path() const { return path_; }
    Durability durability() const { return durability_; }
    // Whether the file at path (the user's, links followed) lies inside
    // the crash directory, at any depth: one of the folders its real path
    // passes through is the crash directory (the same device and inode).
    // False when it is not, or its real path cannot be found.
    bool holds(const std::string &path) const;

    // path()/rel, for messages.
    std::string pathOf(const std::string &rel) const { return path_ + "/" + rel; }

    // Replaces name with text through the temporary file tempName: any
    // stale file or link at tempName is removed, the temporary file is
    // made anew (exclusively, never through a link), written, synced and
    // renamed over name. The rename is made to last by a later sync().
    // False, with tempName removed, name as it was and errno the reason,
    // when it could not.
    bool replace(const char *tempName, const char *name, const std::string &text);
    // Removes a stale tempName and makes it anew, exclusively; the
    // descriptor, or an empty one.
    Fd createTemp(const char *tempName);
    // Renames from over to in the crash directory; made to last by a
    // later sync().
    bool rename(const char *from, const char *to);

    // Makes the names changed in the crash directory (renames, removals)
    // last: fsync of the directory.
    bool sync();
    // The same, only when a rename since the last sync() waits for it.
    bool syncIfPending() { return !pending_ || sync(); }
    // Makes every change on the file system the crash directory lies on
    // last, its names and the data of every file under it among them:
    // syncfs, unless durability is Unsynced. It does not count as a sync()
    // of the crash directory (a rename made later still waits for one).
    bool syncFileSystem() const;

private:
    Fd fd_;
    std::string path_;
    Durability durability_ = Durability::Synced;
    bool pending_ = false;
};

}  // namespace cxr::split
