// Builds crash records in memory for tests. Everything attached is malloc
// memory owned by the record, so cxr_Destroy releases it. These helpers
// allocate with malloc directly: they never count against FailAllocAt.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cxr/cxr.h"

namespace cxr_test {

// malloc copy of s, or nullptr for nullptr.
char *heapText(const char *s);

// Appends one entry; the record takes ownership of data.
void addInfo(cxr_t &r, uint32_t id, void *data);
void addAccessType(cxr_t &r, unsigned char write);
void addRegisters(cxr_t &r, const cxr_WIN32info_t &regs);
void addCodeBytes(cxr_t &r, const unsigned char (&bytes)[16]);
void addComment(cxr_t &r, const char *text);

void addModule(cxr_t &r, uint32_t crc, const char *name);
// Stack entries are added before any setModfunc call.
void addStack(cxr_t &r, uint32_t mod_index, uint32_t offset_addr);
// Fills modfunc[i], creating a zeroed modfunc table of nstk entries first.
void setModfunc(cxr_t &r, uint32_t i, const char *name, uint32_t offset_addr,
                uint32_t load_addr, const char *mappath);

// A record that is released when it goes out of scope.
struct OwnedRecord {
    cxr_t r{};
    OwnedRecord() = default;
    OwnedRecord(const OwnedRecord &) = delete;
    OwnedRecord &operator=(const OwnedRecord &) = delete;
    ~OwnedRecord() { cxr_Destroy(&r); }
};

}  // namespace cxr_test
