// A map catalog read from its file, kept with the file's path (titles
// digest both) and released on every way out; releasing it writes the
// cache files of the maps parsed from text.
#pragma once

#include <stdexcept>
#include <string>

#include "cxr/cxr.h"

namespace cxr::title {

class MapCatalog {
public:
    // Throws std::runtime_error naming the file when it cannot be read.
    explicit MapCatalog(std::string path) : path_(std::move(path)) {
        const dp_result_t rc = cxr_mapcat_Create(&cat_, path_.c_str());
        if (rc != RESULT_OK)
            throw std::runtime_error("cannot read the map catalog " + path_ + " (error " + std::to_string(rc) + ")");
    }
    ~MapCatalog() { cxr_mapcat_Destroy(&cat_); }
    MapCatalog(const MapCatalog &) = delete;
    MapCatalog &operator=(const MapCatalog &) = delete;

    const std::string &path() const { return path_; }
    cxr_mapcat_t *get() { return &cat_; }

private:
    std::string path_;
    cxr_mapcat_t cat_{};
};

}  // namespace cxr::title
