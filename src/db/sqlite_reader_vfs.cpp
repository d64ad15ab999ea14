#include "db/sqlite_reader_vfs.h"

#include <cstddef>
#include <mutex>

#include <sqlite3.h>

namespace cxr::db {
namespace {

constexpr sqlite3_int64 kWalHeaderSize = 32;

sqlite3_vfs *base = nullptr;  // the system's VFS, whose files these are
sqlite3_vfs readerVfs{};      // base, with WAL files opened as WalFile
sqlite3_io_methods walMethods{};

// A WAL file: base's file, right after the methods that wrap it.
struct WalFile {
    sqlite3_file self;
    sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(this) + kRealOffset); }
    static constexpr std::size_t kRealOffset =
        (sizeof(sqlite3_file) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
};

sqlite3_file *realOf(sqlite3_file *f) { return reinterpret_cast<WalFile *>(f)->real(); }

int walClose(sqlite3_file *f) { return realOf(f)->pMethods->xClose(realOf(f)); }
int walRead(sqlite3_file *f, void *p, int n, sqlite3_int64 at) {
    return realOf(f)->pMethods->xRead(realOf(f), p, n, at);
}
int walWrite(sqlite3_file *f, const void *p, int n, sqlite3_int64 at) {
    return realOf(f)->pMethods->xWrite(realOf(f), p, n, at);
}
int walTruncate(sqlite3_file *f, sqlite3_int64 size) { return realOf(f)->pMethods->xTruncate(realOf(f), size); }
int walSync(sqlite3_file *f, int flags) { return realOf(f)->pMethods->xSync(realOf(f), flags); }
// A header without a frame is no content: the size SQLite sees is 0.
int walFileSize(sqlite3_file *f, sqlite3_int64 *size) {
    const int rc = realOf(f)->pMethods->xFileSize(realOf(f), size);
    if (rc == SQLITE_OK && *size == kWalHeaderSize) *size = 0;
    return rc;
}
int walLock(sqlite3_file *f, int lock) { return realOf(f)->pMethods->xLock(realOf(f), lock); }
int walUnlock(sqlite3_file *f, int lock) { return realOf(f)->pMethods->xUnlock(realOf(f), lock); }
int walCheckReservedLock(sqlite3_file *f, int *out) { return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out); }
int walFileControl(sqlite3_file *f, int op, void *arg) { return realOf(f)->pMethods->xFileControl(realOf(f), op, arg); }
int walSectorSize(sqlite3_file *f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int walDeviceCharacteristics(sqlite3_file *f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }

int readerOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags) {
    if ((flags & SQLITE_OPEN_WAL) == 0) return base->xOpen(base, name, file, flags, outFlags);
    auto *wal = reinterpret_cast<WalFile *>(file);
    wal->self.pMethods = nullptr;
    const int rc = base->xOpen(base, name, wal->real(), flags, outFlags);
    if (rc != SQLITE_OK) {
        // base may have set its methods; then they close its part.
        if (wal->real()->pMethods != nullptr) wal->real()->pMethods->xClose(wal->real());
        return rc;
    }
    wal->self.pMethods = &walMethods;
    return SQLITE_OK;
}

void registerVfs() {
    base = sqlite3_vfs_find(nullptr);
    if (base == nullptr) return;
    readerVfs = *base;
    readerVfs.pNext = nullptr;
    readerVfs.zName = "cxr-reader";
    readerVfs.szOsFile = static_cast<int>(WalFile::kRealOffset) + base->szOsFile;
    readerVfs.xOpen = readerOpen;
    walMethods.iVersion = 1;
    walMethods.xClose = walClose;
    walMethods.xRead = walRead;
    walMethods.xWrite = walWrite;
    walMethods.xTruncate = walTruncate;
    walMethods.xSync = walSync;
    walMethods.xFileSize = walFileSize;
    walMethods.xLock = walLock;
    walMethods.xUnlock = walUnlock;
    walMethods.xCheckReservedLock = walCheckReservedLock;
    walMethods.xFileControl = walFileControl;
    walMethods.xSectorSize = walSectorSize;
    walMethods.xDeviceCharacteristics = walDeviceCharacteristics;
    if (sqlite3_vfs_register(&readerVfs, 0) != SQLITE_OK) base = nullptr;
}

}  // namespace

const char *sqliteReaderVfs() {
    static std::once_flag once;
    std::call_once(once, registerVfs);
    return base == nullptr ? nullptr : readerVfs.zName;
}

}  // namespace cxr::db
