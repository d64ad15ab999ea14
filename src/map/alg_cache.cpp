// The ".alg" cache file of a map's function list.
//
// A map's list runs from the highest start address down. A cache file
// stores it in that order:
//   u16 tag 0x7865, u32 preferred load address,
//   entries { u32 start address, u16 name length n, n name bytes },
//   u16 tag 0x7865.
// All integers little-endian; there is no count field.
#include <cstdio>
#include <cstring>
#include <string>

#include "map/map_internal.h"
#include "util/byte_cursor.h"

using cxr::detail::le16Get;
using cxr::detail::le16Put;
using cxr::detail::le32Get;
using cxr::detail::le32Put;

namespace {

// Cache files are read in chunks of this size and written through a
// buffer of this size.
constexpr std::size_t kChunk = 4096;
// Start address and name length in front of each entry's name.
constexpr std::size_t kEntryHead = 6;
// Longest name the reader gives back: an entry is taken only when at
// least one byte follows it within a chunk.
constexpr std::size_t kNameMax = kChunk - kEntryHead - 1;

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

dp_result_t cxr_map_algRead(cxr_map_t *cxrmap, const char *algpath) {
    if (cxrmap == nullptr || algpath == nullptr) return RESULT_INVALID;
    // A path too long to be a cache path is treated as one that cannot
    // be opened: nothing on disk is touched.
    if (!pathFits(algpath)) return RESULT_NOT_AVAILABLE;
    std::FILE *fp = std::fopen(algpath, "rb");
    if (fp == nullptr) return RESULT_NOT_AVAILABLE;

    unsigned char head[kEntryHead];
    if (std::fread(head, 1, 2, fp) != 2 || std::fread(head + 2, 1, 4, fp) != 4 || le16Get(head) != CXR_MAP_TAG) {
        discard(fp, algpath);
        return RESULT_INVALID;
    }
    cxrmap->load_addr = le32Get(head + 2);

    unsigned char chunk[kChunk];
    char name[kChunk];
    std::size_t carried = 0;
    for (;;) {
        // A full carry (an entry too long for any chunk) asks for 0 bytes
        // and so ends the reading.
        std::size_t got = std::fread(chunk + carried, 1, kChunk - carried, fp);
        if (got == 0) break;
        std::size_t len = carried + got;
        std::size_t pos = 0;
        while (len - pos >= kEntryHead + 1) {
            uint32_t addr = le32Get(chunk + pos);
            std::size_t n = le16Get(chunk + pos + 4);
            // The entry must end strictly before the chunk does.
            if (pos + kEntryHead + n >= len) break;
            std::memcpy(name, chunk + pos + kEntryHead, n);
            name[n] = '\0';
            cxr_map_addFunc(cxrmap, name, addr);
            pos += kEntryHead + n;
        }
        carried = len - pos;
        std::memmove(chunk, chunk + pos, carried);
    }

    if (carried >= 2 && le16Get(chunk) == CXR_MAP_TAG) {
        std::fclose(fp);
        return RESULT_OK;
    }
    // Cut inside an entry, nothing behind the header, or no closing tag.
    cxr_map_Unload(cxrmap, 0);
    discard(fp, algpath);
    return RESULT_INVALID;
}

dp_result_t cxr_map_algWrite(cxr_map_t *cxrmap, const char *algpath) {
    if (cxrmap == nullptr || algpath == nullptr || !pathFits(algpath)) return RESULT_INVALID;
    if (std::FILE *old = std::fopen(algpath, "rb")) {
        std::fclose(old);
        return RESULT_EXISTS;
    }
    // A file the reader could not give back equal is not written at all.
    if (!listWritable(cxrmap)) return RESULT_INVALID;

    // Nothing to remove when the file could not be created: whatever is
    // at the path is not ours.
    std::FILE *fp = std::fopen(algpath, "wb");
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
