// A map catalog read from its file, kept with the file's path (titles
// digest both) and released on every way out; releasing it writes the
// cache files of the maps parsed from text, unless it was opened to leave
// them untouched.
#pragma once

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "cxr_cxx/files.h"
#include "cxr_cxx/symbolize.h"

namespace cxr::title {

class MapCatalog {
public:
    // Throws std::runtime_error naming the file when it cannot be read or
    // is not a regular file (a fifo, a device or a directory is never read).
    explicit MapCatalog(std::string path, cxr::CacheFiles files = cxr::CacheFiles::Written)
        : path_(std::move(path)), files_(files) {
        std::string why;
        if (!cxr::readableRegularFile(path_, why))
            throw std::runtime_error("cannot read the map catalog " + path_ + ": " + why);
        const dp_result_t rc = cxr_mapcat_Create(&cat_, path_.c_str());
        if (rc != RESULT_OK)
            throw std::runtime_error("cannot read the map catalog " + path_ + " (error " + std::to_string(rc) + ")");
        // A map the library will not read (not a regular file, or not
        // readable here) is named once now; a missing map is usual.
        for (uint32_t i = 0; i < cat_.nmap; ++i) {
            const std::string map = cat_.map[i].path;
            if (!cxr::isMissing(map) && !cxr::readableRegularFile(map, why))
                unusable_.push_back("map " + map + ": " + why + "; its module is not symbolized");
        }
    }
    ~MapCatalog() { cxr::releaseCatalog(&cat_, files_); }
    MapCatalog(const MapCatalog &) = delete;
    MapCatalog &operator=(const MapCatalog &) = delete;

    const std::string &path() const { return path_; }
    cxr_mapcat_t *get() { return &cat_; }
    cxr::CacheFiles cacheFiles() const { return files_; }
    // The module checksums the catalog has an entry for (whether or not
    // the map is there).
    std::set<uint32_t> checksums() const {
        std::set<uint32_t> crcs;
        for (uint32_t i = 0; i < cat_.nmap; ++i) crcs.insert(cat_.map[i].crc);
        return crcs;
    }
    // One line for each map of the catalog that is there but cannot be
    // read as a regular file.
    const std::vector<std::string> &unusableMaps() const { return unusable_; }

private:
    std::string path_;
    cxr::CacheFiles files_;
    std::vector<std::string> unusable_;
    cxr_mapcat_t cat_{};
};

}  // namespace cxr::title
