// The ".alg" cache file of a map's function list.
//
// A map's list runs from the highest start address down. A cache file
// stores it in that order:
//   u16 tag 0x7865, u32 preferred load address,
//   entries { u32 start address, u16 name length n, n name bytes },
//   u16 tag 0x7865.
// All integers little-endian; there is no count field.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "map/map_internal.h"
#include "util/alloc.h"
#include "util/byte_cursor.h"
#include "util/file_port.h"

using cxr::detail::le16Get;
using cxr::detail::le16Put;
using cxr::detail::le32Get;
using cxr::detail::le32Put;

namespace {

// Cache files are written through a buffer of this size. Readers of the
// format have always read them in chunks of this size, which bounds a
// name: an entry is taken only when at least one byte follows it within
// a chunk, and a longer one ends the entries.
constexpr std::size_t kChunk = 4096;
// Tag and preferred load address.
constexpr std::size_t kFileHead = 6;
// Start address and name length in front of each entry's name.
constexpr std::size_t kEntryHead = 6;
// Longest name the reader gives back.
constexpr std::size_t kNameMax = kChunk - kEntryHead - 1;

struct Buffer {
    unsigned char *bytes;
    ~Buffer() { std::free(bytes); }
};

struct Entries {
    std::size_t count = 0;
    std::size_t nameBytes = 0;  // terminators included
    bool closed = false;        // the closing tag follows the last entry
};

// The entries of a file of len bytes after its head. An entry is taken
// while at least one byte follows it and its name fits kNameMax; the
// two bytes behind the last one taken must be the tag (anything may
// follow them).
Entries scanEntries(const unsigned char *bytes, std::size_t len) {
    Entries e;
    std::size_t pos = kFileHead;
    while (len - pos >= kEntryHead + 1) {
        const std::size_t n = le16Get(bytes + pos + 4);
        if (n > kNameMax || kEntryHead + n >= len - pos) break;
        ++e.count;
        e.nameBytes += n + 1;
        pos += kEntryHead + n;
    }
    e.closed = len - pos >= 2 && le16Get(bytes + pos) == CXR_MAP_TAG;
    return e;
}

bool pathFits(const char *path) { return strnlen(path, kMapPathMax + 1) <= kMapPathMax; }

// Removes a cache file that is not valid or was not finished.
void discard(std::FILE *fp, const char *algpath) {
    std::fclose(fp);
    std::remove(algpath);
}

// True when every entry can be written and read back as it is: it has a
// name, and the name fits a reader's chunk.
bool listWritable(const cxr_map_t *cxrmap) {
    for (const cxr_map_func_t *f = cxrmap->firstfunc; f != nullptr; f = f->next) {
        if (f->name == nullptr || strnlen(f->name, kNameMax + 1) > kNameMax) return false;
    }
    return true;
}

}  // namespace

bool cxr::detail::mapCachePath(const char *path, std::string &algpath) {
    if (path == nullptr || !pathFits(path)) return false;
    // Only the file's own name counts: a folder such as "game.maps/" in
    // the path must not make every map in it share one cache file.
    const char *slash = std::strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    const char *ext = std::strstr(name, ".map");
    if (ext == nullptr) return false;
    algpath.assign(path, static_cast<std::size_t>(ext - path));
    algpath += ".alg";
    return true;
}

dp_result_t cxr::detail::readCacheFile(cxr_map_t *cxrmap, const char *algpath, CacheUse use) {
    if (cxrmap == nullptr || algpath == nullptr) return RESULT_INVALID;
    // A path too long to be a cache path is treated as one that cannot
    // be opened: nothing on disk is touched.
    if (!pathFits(algpath)) return RESULT_NOT_AVAILABLE;
    // Only a regular file is read: a fifo or a device at the path is not
    // ours, and is neither waited for nor removed.
    std::FILE *fp = cxr::port::openRegularForReading(algpath);
    if (fp == nullptr) return RESULT_NOT_AVAILABLE;
    auto notValid = [&](std::FILE *stream) {
        std::fclose(stream);
        if (use == cxr::detail::CacheUse::ReadWrite) std::remove(algpath);
        return RESULT_INVALID;
    };

    // The whole file in one read: as long as it is now (a file that shrinks
    // meanwhile gives what is left).
    const long size = cxr::port::fileLength(fp);
    if (size < 0) {
        std::fclose(fp);
        return RESULT_NOT_AVAILABLE;
    }
    const auto want = static_cast<std::size_t>(size);
    Buffer file{static_cast<unsigned char *>(cxr::detail::xmalloc(want == 0 ? 1 : want))};
    if (file.bytes == nullptr) {
        std::fclose(fp);
        return RESULT_NO_MEMORY;
    }
    const std::size_t len = std::fread(file.bytes, 1, want, fp);
    const unsigned char *bytes = file.bytes;

    if (len < kFileHead || le16Get(bytes) != CXR_MAP_TAG) return notValid(fp);
    cxrmap->load_addr = le32Get(bytes + 2);

    // First pass: how many entries, how many bytes their names take, and
    // whether the closing tag follows them.
    Entries found = scanEntries(bytes, len);
    if (!found.closed) return notValid(fp);
    std::fclose(fp);
    if (found.count == 0) return RESULT_OK;

    // Second pass: the entries in one block with their names and index,
    // each linked at its place (in constant time for the descending order
    // the writer leaves; any other order is placed as it comes).
    cxr::detail::ListBlock block{};
    const bool fresh = cxrmap->firstfunc == nullptr;
    if (fresh && !cxr::detail::makeListBlock(cxrmap, found.count, found.nameBytes, block)) return RESULT_NO_MEMORY;
    char *name = block.names;
    std::size_t pos = kFileHead;
    for (std::size_t i = 0; i < found.count; ++i) {
        const uint32_t addr = le32Get(bytes + pos);
        const std::size_t n = le16Get(bytes + pos + 4);
        const unsigned char *text = bytes + pos + kEntryHead;
        pos += kEntryHead + n;
        if (!fresh) {  // a list that already holds entries grows one by one
            std::string copy(reinterpret_cast<const char *>(text), n);
            cxr_map_addFunc(cxrmap, copy.c_str(), addr);
            continue;
        }
        cxr_map_func_t &f = block.funcs[i];
        f.start_addr = addr;
        f.name = name;
        std::memcpy(name, text, n);
        name[n] = '\0';
        name += n + 1;
        cxr::detail::linkFunc(cxrmap, &f);
    }
    if (fresh) cxr::detail::finishListBlock(cxrmap);
    return RESULT_OK;
}

dp_result_t cxr_map_algRead(cxr_map_t *cxrmap, const char *algpath) {
    return cxr::detail::readCacheFile(cxrmap, algpath, cxr::detail::CacheUse::ReadWrite);
}

dp_result_t cxr_map_algWrite(cxr_map_t *cxrmap, const char *algpath) {
    if (cxrmap == nullptr || algpath == nullptr || !pathFits(algpath)) return RESULT_INVALID;
    // Whatever lies at the path (a file, a fifo) is not replaced, and
    // never opened.
    if (cxr::port::pathKind(algpath) != cxr::port::PathKind::Missing) return RESULT_EXISTS;
    // A file the reader could not give back equal is not written at all.
    if (!listWritable(cxrmap)) return RESULT_INVALID;

    // Nothing to remove when the file could not be created: whatever is
    // at the path is not ours ("x": one made there meanwhile is not
    // opened).
    std::FILE *fp = std::fopen(algpath, "wbx");
    if (fp == nullptr) return RESULT_INVALID;

    unsigned char buf[kChunk];
    le16Put(buf, static_cast<uint16_t>(CXR_MAP_TAG));
    le32Put(buf + 2, cxrmap->load_addr);
    if (std::fwrite(buf, 1, 2, fp) != 2 || std::fwrite(buf + 2, 1, 4, fp) != 4) {
        discard(fp, algpath);
        return RESULT_INVALID;
    }

    bool bWriteError = false;
    std::size_t used = 0;
    for (const cxr_map_func_t *f = cxrmap->firstfunc; f != nullptr; f = f->next) {
        std::size_t n = std::strlen(f->name);  // at most kNameMax, checked above
        if (used + kEntryHead + n > kChunk) {
            if (std::fwrite(buf, 1, used, fp) != used) {
                bWriteError = true;
                break;
            }
            used = 0;
        }
        le32Put(buf + used, f->start_addr);
        le16Put(buf + used + 4, static_cast<uint16_t>(n));
        std::memcpy(buf + used + kEntryHead, f->name, n);
        used += kEntryHead + n;
    }
    if (!bWriteError) {
        unsigned char tag[2];
        le16Put(tag, static_cast<uint16_t>(CXR_MAP_TAG));
        if ((used != 0 && std::fwrite(buf, 1, used, fp) != used) || std::fwrite(tag, 1, 2, fp) != 2) bWriteError = true;
    }
    // The stream's own buffer reaches the disk on close; a failed close is
    // a failed write.
    if (std::fclose(fp) != 0) bWriteError = true;
    if (bWriteError) {
        std::remove(algpath);
        return RESULT_INVALID;
    }
    return RESULT_OK;
}
