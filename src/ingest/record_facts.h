// What the index keeps of one crash record, in texts that are valid UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "cxr_cxx/stack_frame.h"

namespace cxr::index {

struct RecordFacts {
    uint32_t code = 0;
    uint16_t platform = 0;
    uint16_t language = 0;
    std::vector<std::string> comments;  // info items 4, in record order
    std::vector<std::string> adapters;  // display-adapter lines of the system description
    std::optional<std::string> system;  // its operating-system text
    std::vector<std::string> modules;   // of the module list, moduleText of each, sorted, each once
};

// The text by which the index keeps a loaded module: its name, a space and
// its checksum in 8 lowercase hex digits ("game.exe 0badf00d").
std::string moduleText(const std::string &name, uint32_t crc);

// Both read any record, also one decoded short of memory: a count whose
// array is null counts nothing (no stack, no modules, no info items), and
// a stack entry whose module index lies beyond the module list has no
// module.
RecordFacts recordFacts(const cxr_t &rec);
std::vector<cxr::StackFrame> recordStack(const cxr_t &rec);

}  // namespace cxr::index
