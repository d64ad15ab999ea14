// File work of the programs beyond standard C: directories, owned
// descriptors and opening files and folders one name at a time, never
// through a link, making data survive a power loss, the identity of a
// file, and the repair of a log left ending in a torn frame. Renames are
// std::rename.
//
// Part of cxr_cxx, the library's internal C++ layer for the programs,
// tests and fuzzers (see internal/README.md). Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace cxr {

enum class DirectoryResult { Existed, Made, Failed };

// Makes path a directory (one level: its parent must exist) with every
// bit of mode. Existed too when another process made it meanwhile.
// Failed when something else is there, or a directory without all of
// those bits.
DirectoryResult makeDirectory(const std::string &path, unsigned mode);

// Opens path for reading as a regular file, and only as one: the open
// never blocks (a fifo without a writer) and never takes a terminal, the
// result is checked with fstat, and with noFollow a symbolic link at path
// is refused. The descriptor (blocking again, close-on-exec) or -1 with
// the reason in why ("is a directory", "not a regular file", strerror).
int openRegularFile(const std::string &path, std::string &why, bool noFollow = false);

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
    // Gives the descriptor up, open, to the caller.
    int release() { return std::exchange(fd_, -1); }
    // Closes it; false when close reports a failure (a write that failed late).
    bool close();

private:
    int fd_ = -1;
};

// Keeps errno for a scope: the reason of a failure outlives the cleanup
// after it (a close, an unlink), for the caller's message.
class KeptErrno {
public:
    KeptErrno();
    ~KeptErrno();
    KeptErrno(const KeptErrno &) = delete;
    KeptErrno &operator=(const KeptErrno &) = delete;

private:
    int err_;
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
    int err = 0;  // the errno of Failed (and of Other, when an open met it); errno is left so too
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

enum class FileRead { Ok, CannotOpen, CannotRead, TooLong };

// Reads the regular file at path (opened as openRegularFile does) whole
// into text, never more than limit bytes: a longer file is TooLong, with
// no more than limit + one read's worth kept. On any other failure, the
// reason is in why.
FileRead readRegularFile(const std::string &path, std::size_t limit, std::string &text, std::string &why,
                         bool noFollow = false);

// Whether path is a regular file this process can open for reading,
// found without blocking and without reading; else the reason in why.
bool readableRegularFile(const std::string &path, std::string &why);

// Whether nothing at all lies at path.
bool isMissing(const std::string &path);

// Pushes the stream's buffer to the file and the file's data to the disk
// (fdatasync).
bool syncData(std::FILE *fp);

// Makes the entries of a directory (files made or renamed in it, new
// subdirectories) reach the disk (fsync of the directory).
bool syncDirectory(const std::string &path);

// Device and inode: the same pair means the same file. The port's
// cxr::port::FileIdentity (src/util/file_port.h) in the programs' terms:
// this header may not include a file of src/, so the two fields are
// declared again here; files.cpp checks that both types stay alike.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity &) const = default;
};
// The identity of the file at path; false when it cannot be read.
bool fileIdentity(const std::string &path, FileIdentity &id);

enum class TailRepair {
    Intact,   // no file, not a regular file, or it ends after a whole frame
    Cut,      // a torn last frame was cut off
    Damaged,  // a bad frame header lies before the end: left as it is
    Failed,   // the log could not be read or cut
};

// A kill or a power loss during an append can leave a log ending in the
// first bytes of a frame; a frame appended behind them could not be read.
// Reads the log at path frame by frame and cuts off such a tail. A
// symbolic link at path is never followed (Intact: for the append to
// report), and neither is a fifo waited on.
TailRepair repairTornTail(const std::string &path);

// The same on a log already open: fd is a regular file open for reading,
// and for writing when a tail is to be cut (else Failed then). The file's
// offset is not used.
TailRepair repairTornTail(int fd);

}  // namespace cxr
