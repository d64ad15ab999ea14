#include "util/alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace cxr::detail {
namespace {
// Set only by tests. Atomic so that the check every allocation makes is
// no data race when several threads use the library.
std::atomic<AllocFailHook> g_hook{nullptr};
std::atomic<unsigned long> g_seq{0};

bool injectFailure(std::size_t n) {
    const AllocFailHook hook = g_hook.load(std::memory_order_acquire);
    if (hook == nullptr) return false;
    return hook(g_seq.fetch_add(1, std::memory_order_relaxed), n) != 0;
}
}  // namespace

void setAllocFailHook(AllocFailHook hook) {
    g_seq.store(0, std::memory_order_relaxed);
    g_hook.store(hook, std::memory_order_release);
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

}  // namespace cxr::detail
