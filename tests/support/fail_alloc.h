// Makes one chosen allocation of the library fail, to reach its
// out-of-memory paths.
#pragma once

#include <cstddef>

#include "alloc.h"

namespace cxr_test {

// Makes the allocation with the given sequence number (counted from the
// moment of construction) fail; removes the hook on destruction.
class FailAllocation {
public:
    explicit FailAllocation(unsigned long seq) {
        target() = seq;
        cxr_detail::setAllocFailHook([](unsigned long s, std::size_t) { return s == target() ? 1 : 0; });
    }
    ~FailAllocation() { cxr_detail::setAllocFailHook(nullptr); }
    FailAllocation(const FailAllocation &) = delete;
    FailAllocation &operator=(const FailAllocation &) = delete;

private:
    static unsigned long &target() {
        static unsigned long t = 0;
        return t;
    }
};

}  // namespace cxr_test
