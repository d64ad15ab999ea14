// Makes chosen allocations of the library fail, to reach its
// out-of-memory paths: the one allocation hook guard of the tests.
#pragma once

#include <cstddef>

#include "util/alloc.h"

namespace cxr::test {

// Installs hook for the life of the object (allocations are counted from
// its construction) and removes it on destruction.
class AllocHook {
public:
    explicit AllocHook(cxr::detail::AllocFailHook hook) { cxr::detail::setAllocFailHook(hook); }
    ~AllocHook() { cxr::detail::setAllocFailHook(nullptr); }
    AllocHook(const AllocHook &) = delete;
    AllocHook &operator=(const AllocHook &) = delete;
};

// Makes the allocation with the given sequence number (counted from the
// moment of construction) fail.
class FailAllocation : public AllocHook {
public:
    explicit FailAllocation(unsigned long seq)
        : AllocHook([](unsigned long s, std::size_t) { return s == target() ? 1 : 0; }) {
        target() = seq;
    }

private:
    static unsigned long &target() {
        static unsigned long t = 0;
        return t;
    }
};

// Makes every allocation fail.
class FailEveryAllocation : public AllocHook {
public:
    FailEveryAllocation() : AllocHook([](unsigned long, std::size_t) { return 1; }) {}
};

}  // namespace cxr::test
