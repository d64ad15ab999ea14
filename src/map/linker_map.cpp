// Linker map reader: fills a map's function list from its cache file or,
// failing that, from the linker map text file.
//
// The text is read through a 4096-byte line buffer. The header names the
// preferred load address (" Preferred load address is 00400000") and ends
// with the column header line, whose first word is "Address"; the line
// after it is skipped. Then every line of the shape
//   " 0001:00000000       main       00401000 f   main.obj"
// (section:offset, name, address at the preferred load address, more
// columns ignored) becomes a function at address - preferred address.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "map/map_internal.h"
#include "util/file_port.h"

namespace {

constexpr std::size_t kLine = 4096;

// " Preferre": 9 characters of " Preferred".
bool isPreferredLine(const char *line) { return std::strncmp(line, " Preferre", 9) == 0; }

// The first whitespace-separated word is exactly "Address".
bool isColumnHeader(const char *line) {
    while (*line != '\0' && std::isspace(static_cast<unsigned char>(*line))) ++line;
    if (std::strncmp(line, "Address", 7) != 0) return false;
    return line[7] == '\0' || std::isspace(static_cast<unsigned char>(line[7]));
}

// A space, the digit 0 and, at position 5, a colon. Stops at the line's
// end, so a short line is never read past its terminator.
bool looksLikeFunction(const char *line) {
    if (line[0] != ' ' || line[1] != '0') return false;
    for (int i = 2; i < 5; ++i)
        if (line[i] == '\0') return false;
    return line[5] == ':';
}

struct FileCloser {
    std::FILE *fp;
    ~FileCloser() { std::fclose(fp); }
};

// Fills the list from the cache file, else from the text map.
dp_result_t loadList(cxr_map_t *cxrmap, cxr::detail::CacheUse use) {
    // Without a usable path there is neither a cache file nor a text map.
    if (cxrmap->path == nullptr || strnlen(cxrmap->path, kMapPathMax + 1) > kMapPathMax) return RESULT_INVALID;

    std::string algpath;
    if (cxr::detail::mapCachePath(cxrmap->path, algpath) &&
        cxr::detail::readCacheFile(cxrmap, algpath.c_str(), use) == RESULT_OK)
        return RESULT_OK;

    // Only a regular file: a fifo or a device at the path is not waited for.
    std::FILE *fp = cxr::port::openRegularForReading(cxrmap->path);
    if (fp == nullptr) return RESULT_NOT_AVAILABLE;
    FileCloser closer{fp};

    char line[kLine];
    unsigned preferred = 0;
    bool headerDone = false;
    while (std::fgets(line, sizeof line, fp) != nullptr) {
        if (isPreferredLine(line)) {
            unsigned value;
            if (std::sscanf(line, " %*s %*s %*s %*s %x", &value) == 1) preferred = value;
        }
        if (isColumnHeader(line)) {
            headerDone = true;
            break;
        }
    }
    cxrmap->load_addr = preferred;
    if (preferred == 0 || !headerDone) return RESULT_OK;

    if (std::fgets(line, sizeof line, fp) == nullptr) return RESULT_OK;  // the blank line

    char name[kLine];
    while (std::fgets(line, sizeof line, fp) != nullptr) {
        if (!looksLikeFunction(line)) continue;
        unsigned section, offset, address;
        if (std::sscanf(line, "%x:%x %4095s %x", &section, &offset, name, &address) == 4)
            cxr_map_addFunc(cxrmap, name, address - preferred);
    }
    return RESULT_OK;
}

}  // namespace

dp_result_t cxr_map_Load(cxr_map_t *cxrmap) { return cxr::detail::loadMap(cxrmap, cxr::detail::CacheUse::ReadWrite); }

dp_result_t cxr::detail::loadMap(cxr_map_t *cxrmap, CacheUse use) {
    if (cxrmap == nullptr) return RESULT_INVALID;
    dp_result_t rc = loadList(cxrmap, use);
    // Lookups go through the index from now on; without one (no memory)
    // they walk the list.
    if (rc == RESULT_OK) cxr::detail::buildFunctionIndex(cxrmap);
    return rc;
}
