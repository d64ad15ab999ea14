// Heap allocation for everything the library hands to callers. Records
// own malloc memory and callers release it with free, so these are thin
// wrappers over malloc/realloc; they exist so that tests can make any
// chosen allocation fail and reach the out-of-memory paths.
#pragma once

#include <cstddef>

namespace cxr::detail {

void *xmalloc(std::size_t n);
void *xcalloc(std::size_t count, std::size_t size);  // zeroed; NULL on overflow
void *xrealloc(void *p, std::size_t n);
char *xstrdup(const char *s);                  // NULL on failure
char *xstrndup(const char *s, std::size_t n);  // copies n bytes and a NUL

// Test hook: called before every allocation with its sequence number
// (counting from 0 since the hook was set); returning nonzero makes that
// allocation fail. Only tests install one; nullptr removes it.
using AllocFailHook = int (*)(unsigned long seq, std::size_t size);
void setAllocFailHook(AllocFailHook hook);

}  // namespace cxr::detail
