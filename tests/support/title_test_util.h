// Linker map texts for the title tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace cxr::test {

// A linker map text: the header with the preferred load address, the
// column line, and one line per function, (offset from the load address,
// name) in any order.
inline std::string linkerMapText(uint32_t loadAddr, const std::vector<std::pair<uint32_t, std::string>> &functions) {
    char line[64];
    std::snprintf(line, sizeof line, " Preferred load address is %08x\n\n", loadAddr);
    std::string text = std::string(" test\n\n") + line + "  Address         Symbol       Rva+Base       Object\n\n";
    for (const auto &[offset, name] : functions) {
        std::snprintf(line, sizeof line, " 0001:%08x       ", offset);
        text += line + name;
        std::snprintf(line, sizeof line, "   %08x f   test.obj\n", loadAddr + offset);
        text += line;
    }
    return text;
}

}  // namespace cxr::test
