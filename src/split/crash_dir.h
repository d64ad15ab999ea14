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

namespace cxr::split {

// Every path cxrsplit handles fits a 255-byte path field: 254 characters.
inline constexpr std::size_t kPathMax = 254;

// Whether what a run writes is pushed to the disk in the order that makes
// it survive a power loss. cxrsplit always syncs; Unsynced is the floor
// the benchmark measures the cost against.
enum class Durability { Synced, Unsynced };

// An owned file descriptor, closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);
    // Closes it; false when close reports a failure (a write that failed late).
    bool close();

private:
    int fd_ = -1;
};

// What opening one name in a directory met.
enum class Met {
    Opened,   // fd is open on the kind of file asked for
    Missing,  // nothing has that name
    Link,     // a symbolic link has that name
    Other,    // something of another kind (a fifo, a device, a file for a folder)
    Failed,   // the open failed otherwise (err)
};

struct OpenedAt {
    Fd fd;
    Met met = Met::Failed;
    int err = 0;  // the errno of Failed
};

// Opens the folder name in the folder dirFd, never through a link.
OpenedAt openFolderAt(int dirFd, const std::string &name);

// Opens the regular file name in the folder dirFd with flags (O_RDONLY,
// O_RDWR, O_WRONLY, and O_APPEND, O_CREAT, O_EXCL as wanted; mode for a
// file made), never through a link and never waiting on a fifo.
OpenedAt openFileAt(int dirFd, const std::string &name, int flags, unsigned mode = 0666);

// Opens the regular file at rel ("a/b/c", relative to dirFd) with flags,
// folder by folder; Missing when any folder on the way is missing. On a
// fault, where names the part of rel that met it.
OpenedAt openPathAt(int dirFd, const std::string &rel, int flags, std::string *where = nullptr);

// Writes all of size bytes at data to fd; false (errno set) when a write fails.
bool writeAll(int fd, const void *data, std::size_t size);

// Reads the whole of fd (a regular file) from its start, at most limit
// bytes: false when it is longer or a read fails.
bool readAll(int fd, std::size_t limit, std::string &text);

// fdatasync (data) or fsync of fd, unless durability is Unsynced.
bool syncFd(int fd, bool data, Durability durability);

// Syncs every descriptor of fds (fdatasync when its second is true, else
// fsync), several at once: a file system commits syncs that wait together
// in one go, where one after another each waits for its own flush. -1
// when all succeeded, else the index of one that failed.
int syncAll(const std::vector<std::pair<int, bool>> &fds, Durability durability);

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
    // path()/rel, for messages.
    std::string pathOf(const std::string &rel) const { return path_ + "/" + rel; }

    // Replaces name with text through the temporary file tempName: any
    // stale file or link at tempName is removed, the temporary file is
    // made anew (exclusively, never through a link), written, synced and
    // renamed over name. The rename is made to last by a later sync().
    // False, with tempName removed and name as it was, when it could not.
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

private:
    Fd fd_;
    std::string path_;
    Durability durability_ = Durability::Synced;
    bool pending_ = false;
};

}  // namespace cxr::split
