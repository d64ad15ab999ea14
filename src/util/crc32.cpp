// CRC-32/BZIP2: polynomial 0x04C11DB7, not reflected, register preset to
// 0xFFFFFFFF and complemented at the end. dp_crc32_inc carries the bare
// register so that a sum can be made over data given in pieces.
#include <array>
#include <cstdint>
#include <cstdio>

#include "cxr/cxr.h"

namespace {

// Computed by the compiler: the table is constant data, so no caller ever
// fills it and any number of threads may read it at once.
constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
        }
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crc32_table = makeTable();
static_assert(crc32_table[1] == 0x04C11DB7u && crc32_table[255] == 0xB1F740B4u);

}  // namespace

extern "C" uint32_t dp_crc32_inc(const void *buf, int len, uint32_t crc) {
    const auto *p = static_cast<const unsigned char *>(buf);
    for (int i = 0; i < len; ++i) {
        crc = (crc << 8) ^ crc32_table[((crc >> 24) ^ p[i]) & 0xFFu];
    }
    return crc;
}

extern "C" uint32_t dp_crc32(const void *buf, int len) { return ~dp_crc32_inc(buf, len, 0xFFFFFFFFu); }

extern "C" uint32_t dp_fil_crc32(FILE *fp) {
    uint32_t crc = 0xFFFFFFFFu;
    if (fp == nullptr) return ~crc;
    std::array<unsigned char, 8192> block;
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), fp);
        if (got == 0) break;
        crc = dp_crc32_inc(block.data(), static_cast<int>(got), crc);
    }
    return ~crc;
}
