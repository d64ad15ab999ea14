// Helpers shared by the map module tests: a scratch directory, whole-file
// reads and writes, and a map's list as a vector.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include "cxr/cxr.h"
#include "map/map_internal.h"
#include "support/fail_alloc.h"
#include "util/alloc.h"

namespace cxr::test {

using cxr::test::TempDir;

inline void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string &path) { return std::filesystem::exists(path); }

// One entry of a list; a missing name reads as "<null>".
using Func = std::pair<uint32_t, std::string>;

inline std::vector<Func> listOf(const cxr_map_t &map) {
    std::vector<Func> out;
    for (const cxr_map_func_t *f = map.firstfunc; f != nullptr; f = f->next)
        out.emplace_back(f->start_addr, f->name != nullptr ? f->name : "<null>");
    return out;
}

// Little-endian encoders for hand-made cache files.
inline std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16)); }
inline std::string algEntry(uint32_t addr, const std::string &name) {
    return le32(addr) + le16(static_cast<uint16_t>(name.size())) + name;
}
inline const std::string kAlgTag = le16(CXR_MAP_TAG);

// A map that owns its path and releases its list (without writing) and
// path when it goes out of scope.
struct ScopedMap {
    cxr_map_t map{};
    explicit ScopedMap(const std::string &path = "") {
        if (!path.empty()) map.path = cxr::detail::xstrdup(path.c_str());
    }
    ~ScopedMap() {
        cxr_map_Unload(&map, 0);
        std::free(map.path);
    }
    ScopedMap(const ScopedMap &) = delete;
    ScopedMap &operator=(const ScopedMap &) = delete;
};

using cxr::test::FailAllocation;

// Test name of a table row: its "what" text with every character that is
// not a letter or digit replaced.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case> &info) {
    std::string n = info.param.what;
    for (char &ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

}  // namespace cxr::test
