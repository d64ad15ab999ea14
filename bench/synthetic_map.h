// Synthetic linker map text for benchmarks: a header with the preferred
// load address, the column header, and nsymbols function lines in
// ascending address order with names of varied length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace cxr::bench {

inline std::string makeSyntheticMap(std::size_t nsymbols, uint32_t loadAddr = 0x00400000) {
    std::string text;
    text.reserve(nsymbols * 80 + 512);
    char line[256];
    std::snprintf(line, sizeof line,
                  " synthetic\n\n Preferred load address is %08x\n\n"
                  " Start         Length     Name                   Class\n"
                  " 0001:00000000 %08xH .text                   CODE\n\n"
                  "  Address         Symbol                     Rva+Base       Object\n\n",
                  loadAddr, static_cast<unsigned>(nsymbols * 16));
    text += line;
    static const char *const kParts[] = {"Render", "Physics", "Audio", "Net", "Input", "World", "Ai", "Ui"};
    for (std::size_t i = 0; i < nsymbols; ++i) {
        const uint32_t offset = static_cast<uint32_t>(i * 16);
        std::snprintf(line, sizeof line, " 0001:%08x       %s_%s%zu_%zu %*s%08x f   %s%zu.obj\n", offset, kParts[i % 8],
                      kParts[(i / 8) % 8], i % 97, i, static_cast<int>(i % 7), "", loadAddr + 0x1000 + offset,
                      kParts[(i / 64) % 8], i % 13);
        text += line;
    }
    return text;
}

}  // namespace cxr::bench
