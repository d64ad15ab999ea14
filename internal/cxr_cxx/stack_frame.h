// One frame of a crash record's call stack as the programs keep it apart
// from the record: the module it lies in, by name and checksum, and its
// offset there. The index stores frames, titles and queries read them.
//
// Part of cxr_cxx, the library's internal C++ layer for the programs,
// tests and fuzzers (see internal/README.md). Not installed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cxr {

struct StackFrame {
    std::optional<std::string> module;  // none for an address outside any module
    std::optional<std::uint32_t> crc;   // the module's checksum
    std::uint32_t offset = 0;           // in the module, or the absolute address

    bool operator==(const StackFrame &) const = default;
};

}  // namespace cxr
