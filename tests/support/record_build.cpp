/*
 * Fills a crash record piece by piece with heap memory. Each add function grows one array by an
 * entry, writes the new last slot and raises the matching count, so array and count stay in step.
 * Typed payloads and texts are copied, so the caller's arguments need not outlive the call.
 */
#include "support/record_build.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace cxr_test {
namespace {

template <typename T>
T *grow(T *array, uint32_t count) {
    // With a null array realloc acts as malloc, so the first entry needs no special case.
    void *p = std::realloc(array, (static_cast<std::size_t>(count) + 1) * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T *>(p);
}

void *heapCopy(const void *src, std::size_t n) {
    void *p = std::malloc(n);
    if (p == nullptr) throw std::bad_alloc();
    std::memcpy(p, src, n);
    return p;
}

}  // namespace

char *heapText(const char *s) {
    if (s == nullptr) return nullptr;
    return static_cast<char *>(heapCopy(s, std::strlen(s) + 1));
}

void addInfo(cxr_t &r, uint32_t id, void *data) {
    r.info = grow(r.info, r.ninfo);
    r.info[r.ninfo++] = cxr_info_t{id, data};
}

void addAccessType(cxr_t &r, unsigned char write) {
    addInfo(r, CXR_INFO_ACCESS_TYPE, heapCopy(&write, 1));
}

void addRegisters(cxr_t &r, const cxr_WIN32info_t &regs) {
    addInfo(r, CXR_INFO_REGISTERS, heapCopy(&regs, sizeof regs));
}

void addCodeBytes(cxr_t &r, const unsigned char (&bytes)[16]) {
    addInfo(r, CXR_INFO_CODE_BYTES, heapCopy(bytes, 16));
}

void addComment(cxr_t &r, const char *text) { addInfo(r, CXR_INFO_COMMENT, heapText(text)); }

void addModule(cxr_t &r, uint32_t crc, const char *name) {
    r.mod = grow(r.mod, r.nmod);
    r.mod[r.nmod++] = cxr_modfile_t{crc, heapText(name)};
}

void addStack(cxr_t &r, uint32_t mod_index, uint32_t offset_addr) {
    r.stk = grow(r.stk, r.nstk);
    r.stk[r.nstk++] = cxr_stack_entry_t{mod_index, offset_addr};
}

void setModfunc(cxr_t &r, uint32_t i, const char *name, uint32_t offset_addr,
                uint32_t load_addr, const char *mappath) {
    // The table is sized once, from nstk at the first call, so i must be below that count.
    if (r.modfunc == nullptr) {
        r.modfunc = static_cast<cxr_modfunc_t *>(std::calloc(r.nstk, sizeof(cxr_modfunc_t)));
        if (r.modfunc == nullptr) throw std::bad_alloc();
    }
    cxr_modfunc_t &mf = r.modfunc[i];
    // A repeated call for the same i replaces the earlier texts; in a fresh zeroed entry both are
    // null, which free ignores.
    std::free(mf.name);
    std::free(mf.mappath);
    mf = cxr_modfunc_t{heapText(name), offset_addr, load_addr, heapText(mappath)};
}

}  // namespace cxr_test
