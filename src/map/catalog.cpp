// The map catalog: which linker map describes which module.
//
// The catalog file is text. Each entry line holds a module checksum in
// hexadecimal and, after whitespace, the path of the module's linker map
// relative to the catalog file's directory, to the end of the line:
//   1a2b3c4d game.map
// Every other line is skipped. Maps are loaded on first lookup and
// released, with a cache file written for each map parsed from text,
// when the catalog is destroyed.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "map/map_internal.h"
#include "util/alloc.h"
#include "util/file_port.h"

namespace {

constexpr std::size_t kLine = 4096;

enum class LineRead { End, Line, TooLong };

// Reads one line of at most kLine - 1 characters into buf, without its
// newline. A longer line is read to its end and reported as TooLong, so
// that no piece of it is ever taken for a line of its own.
LineRead readLine(std::FILE *fp, char *buf) {
    std::size_t n = 0;
    bool any = false;
    bool tooLong = false;
    int c;
    while ((c = std::getc(fp)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (n < kLine - 1)
            buf[n++] = static_cast<char>(c);
        else
            tooLong = true;
    }
    buf[n] = '\0';
    if (!any) return LineRead::End;
    return tooLong ? LineRead::TooLong : LineRead::Line;
}

struct Entry {
    uint32_t crc = 0;
    std::string path;    // joined with the catalog's directory
    std::string reldir;  // "." when the relative path holds no '/'
};

// Parses an entry line. Lines that are no entry, and entries whose
// relative or joined path exceeds kMapPathMax characters, give false.
bool parseEntry(const char *line, const std::string &catdir, Entry &entry) {
    unsigned long crc;
    char rel[kLine];
    if (std::sscanf(line, "%lx %4095[^\n\r\f]", &crc, rel) != 2) return false;
    std::size_t rellen = std::strlen(rel);
    if (rellen > kMapPathMax || catdir.size() + rellen > kMapPathMax) return false;
    entry.crc = static_cast<uint32_t>(crc);
    entry.path = catdir;
    entry.path.append(rel, rellen);
    const char *slash = std::strrchr(rel, '/');
    if (slash == nullptr)
        entry.reldir.assign(1, '.');
    else
        entry.reldir.assign(rel, static_cast<std::size_t>(slash - rel));
    return true;
}

// Releases maps[0..n) and the array; in ReadWrite use first writes the
// cache file of each map parsed from text.
void releaseMaps(cxr_map_t *maps, uint32_t n, cxr::detail::CacheUse use = cxr::detail::CacheUse::ReadWrite) {
    for (uint32_t i = 0; i < n; ++i) {
        cxr_map_Unload(&maps[i], use == cxr::detail::CacheUse::ReadWrite ? 1 : 0);
        std::free(maps[i].path);
        std::free(maps[i].reldir);
    }
    std::free(maps);
}

struct FileCloser {
    std::FILE *fp;
    ~FileCloser() { std::fclose(fp); }
};

}  // namespace

dp_result_t cxr_mapcat_Create(cxr_mapcat_t *cxrmapcat, const char *catpath) {
    if (cxrmapcat == nullptr || catpath == nullptr) return RESULT_INVALID;
    if (strnlen(catpath, kMapPathMax + 1) > kMapPathMax) return RESULT_INVALID;
    // Only a regular file: a fifo would block the open, a device never end.
    std::FILE *fp = cxr::port::openRegularForReading(catpath);
    if (fp == nullptr) return RESULT_FAILED;
    FileCloser closer{fp};

    const char *lastSlash = std::strrchr(catpath, '/');
    std::string catdir;
    if (lastSlash != nullptr) catdir.assign(catpath, static_cast<std::size_t>(lastSlash - catpath) + 1);

    char line[kLine];
    Entry entry;
    LineRead r;

    cxrmapcat->nmap = 0;
    cxrmapcat->map = nullptr;
    uint32_t counted = 0;
    while ((r = readLine(fp, line)) != LineRead::End) {
        if (r == LineRead::Line && parseEntry(line, catdir, entry)) {
            if (counted == UINT32_MAX) return RESULT_INVALID;
            ++counted;
        }
    }

    auto *maps = static_cast<cxr_map_t *>(cxr::detail::xcalloc(counted, sizeof(cxr_map_t)));
    if (maps == nullptr) return RESULT_NO_MEMORY;
    if (std::fseek(fp, 0, SEEK_SET) != 0) {
        std::free(maps);
        return RESULT_INVALID;
    }

    uint32_t filled = 0;
    while ((r = readLine(fp, line)) != LineRead::End) {
        if (r != LineRead::Line || !parseEntry(line, catdir, entry)) continue;
        if (filled == counted) {  // the file grew between the passes
            releaseMaps(maps, filled);
            return RESULT_INVALID;
        }
        cxr_map_t &map = maps[filled++];
        map.path = cxr::detail::xstrdup(entry.path.c_str());
        map.reldir = cxr::detail::xstrdup(entry.reldir.c_str());
        map.crc = entry.crc;
        // A map without path cannot be loaded, and one without reldir
        // cannot be reported: refuse the whole catalog.
        if (map.path == nullptr || map.reldir == nullptr) {
            releaseMaps(maps, filled);
            return RESULT_NO_MEMORY;
        }
    }
    if (filled != counted) {  // the file shrank between the passes
        releaseMaps(maps, filled);
        return RESULT_INVALID;
    }
    cxrmapcat->nmap = counted;
    cxrmapcat->map = maps;
    return RESULT_OK;
}

int cxr_map_Find(cxr_mapcat_t *cxrmapcat, const cxr_modfile_t *cxrmodfile) {
    return cxr::detail::findMap(cxrmapcat, cxrmodfile, cxr::detail::CacheUse::ReadWrite);
}

int cxr::detail::findMap(cxr_mapcat_t *cxrmapcat, const cxr_modfile_t *cxrmodfile, CacheUse use) {
    if (cxrmapcat == nullptr || cxrmodfile == nullptr || cxrmapcat->map == nullptr) return -1;
    for (uint32_t i = 0; i < cxrmapcat->nmap && i <= static_cast<uint32_t>(INT_MAX); ++i) {
        cxr_map_t &map = cxrmapcat->map[i];
        if (map.crc != cxrmodfile->crc) continue;
        // Only the first map of a checksum is ever used; a list still
        // empty (never loaded, or nothing in it) is loaded again.
        if (map.firstfunc == nullptr && cxr::detail::loadMap(&map, use) != RESULT_OK) return -1;
        return static_cast<int>(i);
    }
    return -1;
}

void cxr_mapcat_Destroy(cxr_mapcat_t *cxrmapcat) {
    cxr::detail::destroyCatalog(cxrmapcat, cxr::detail::CacheUse::ReadWrite);
}

void cxr::detail::destroyCatalog(cxr_mapcat_t *cxrmapcat, CacheUse use) {
    if (cxrmapcat == nullptr || cxrmapcat->map == nullptr) return;
    releaseMaps(cxrmapcat->map, cxrmapcat->nmap, use);
    cxrmapcat->map = nullptr;
    cxrmapcat->nmap = 0;
}
