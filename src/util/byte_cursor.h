// Byte cursor helpers: copy a field to or from a cursor and advance it.
// Neither changes byte order; callers keep every multi-byte field
// little-endian by going through the le* helpers below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cxr::detail {

// Copies size bytes from dat to *bp and advances *bp.
inline void putBytes(unsigned char **bp, const void *dat, std::size_t size) {
    if (size != 0) std::memcpy(*bp, dat, size);
    *bp += size;
}

// Copies size bytes from *bp to dat and advances *bp.
inline void getBytes(const unsigned char **bp, void *dat, std::size_t size) {
    if (size != 0) std::memcpy(dat, *bp, size);
    *bp += size;
}

inline void le16Put(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void le32Put(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline uint16_t le16Get(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t le32Get(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace cxr::detail
