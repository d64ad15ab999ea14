// Makes one chosen allocation of the library fail, to reach its
// out-of-memory paths. Allocations are counted from 0 once the guard is
// installed; the hook is removed when the guard goes out of scope.
#pragma once

namespace cxr_test {

class FailAllocAt {
public:
    explicit FailAllocAt(unsigned long n);
    ~FailAllocAt();
    FailAllocAt(const FailAllocAt &) = delete;
    FailAllocAt &operator=(const FailAllocAt &) = delete;

    // Allocations requested while the guard was installed.
    static unsigned long requested();
};

}  // namespace cxr_test
