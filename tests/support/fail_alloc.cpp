#include "support/fail_alloc.h"

#include "alloc.h"

namespace cxr_test {
namespace {
unsigned long g_failAt = 0;
unsigned long g_requested = 0;

int failChosen(unsigned long seq, std::size_t) {
    g_requested = seq + 1;
    return seq == g_failAt ? 1 : 0;
}
}  // namespace

FailAllocAt::FailAllocAt(unsigned long n) {
    g_failAt = n;
    g_requested = 0;
    cxr_detail::setAllocFailHook(failChosen);
}

FailAllocAt::~FailAllocAt() { cxr_detail::setAllocFailHook(nullptr); }

unsigned long FailAllocAt::requested() { return g_requested; }

}  // namespace cxr_test
