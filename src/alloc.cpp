#include "alloc.h"

#include <cstdlib>
#include <cstring>

namespace cxr_detail {
namespace {
AllocFailHook g_hook = nullptr;
unsigned long g_seq = 0;

bool injectFailure(std::size_t n) {
    if (g_hook == nullptr) return false;
    return g_hook(g_seq++, n) != 0;
}
}  // namespace

void setAllocFailHook(AllocFailHook hook) {
    g_hook = hook;
    g_seq = 0;
}

void *xmalloc(std::size_t n) {
    if (injectFailure(n)) return nullptr;
    return std::malloc(n == 0 ? 1 : n);
}

void *xcalloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > static_cast<std::size_t>(-1) / size) return nullptr;
    if (injectFailure(count * size)) return nullptr;
    return std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
}

void *xrealloc(void *p, std::size_t n) {
    if (injectFailure(n)) return nullptr;
    return std::realloc(p, n == 0 ? 1 : n);
}

char *xstrndup(const char *s, std::size_t n) {
    if (injectFailure(n + 1)) return nullptr;
    char *d = static_cast<char *>(std::malloc(n + 1));
    if (d == nullptr) return nullptr;
    if (n != 0) std::memcpy(d, s, n);
    d[n] = '\0';
    return d;
}

char *xstrdup(const char *s) { return xstrndup(s, std::strlen(s)); }

}  // namespace cxr_detail
