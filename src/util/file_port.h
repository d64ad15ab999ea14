// The port: every file call of the library that standard C does not
// offer (opening only a regular file, without blocking; file lengths,
// cutting files, syncing data and directories, renames, directories,
// memory streams) goes through here, so that the
// rest of the library is written against standard C and C++ alone and a
// port to another system replaces this file only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace cxr::port {

// Opens path for reading as a stream ("rb"), and only as a regular file:
// the open never blocks (a fifo without a writer) and never takes a
// terminal, and fstat checks what was opened. Null with errno otherwise
// (EISDIR for a directory, EINVAL for a fifo, device or socket).
std::FILE *openRegularForReading(const char *path);

// Length of the file under an open stream (what reached the file, not
// what the stream still buffers), or -1.
long fileLength(std::FILE *fp);

// Drops what the stream buffers without writing it.
void dropBuffered(std::FILE *fp);

// Cuts the file under the stream, or the file at path, to length bytes.
bool truncateTo(std::FILE *fp, long length);
bool truncatePath(const char *path, long length);

// Whether the stream can be read and written at any position: open for
// reading and writing, and not for appending only.
bool openForUpdate(std::FILE *fp);

// Pushes the stream's buffer to the file and the file's data to the disk
// (fdatasync): once it returns true, a power loss keeps the bytes.
bool syncData(std::FILE *fp);

// Makes the directory's entries (files made, renamed or removed in it)
// reach the disk (fsync of the directory).
bool syncDirectory(const char *path);

// Renames from over to in one step (rename(2)).
bool renameFile(const char *from, const char *to);

enum class PathKind { Missing, Regular, Directory, Other, Unknown };

// What lies at path; *mode, when given, gets its permission bits.
PathKind pathKind(const char *path, unsigned *mode = nullptr);

// Makes one directory level with mode (less the umask).
bool makeDirectory(const char *path, unsigned mode);

// A stream over size bytes at buf (fmemopen); null on failure.
std::FILE *openMemory(void *buf, std::size_t size, const char *mode);

// Device and inode of the file at path: the same pair means the same file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity &) const = default;
};
bool identityOf(const char *path, FileIdentity &id);

}  // namespace cxr::port
