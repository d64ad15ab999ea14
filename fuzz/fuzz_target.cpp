// One libFuzzer target: runs the check named by CXR_FUZZ_TARGET (see
// tests/support/fuzz_checks.h) and aborts, with the broken property on
// standard error, when an input breaks it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fuzz_checks.h"

#ifndef CXR_FUZZ_TARGET
#error "CXR_FUZZ_TARGET names the check to run"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const cxr::fuzz::Check check = cxr::fuzz::findCheck(CXR_FUZZ_TARGET);
    if (check == nullptr) std::abort();
    const std::string broken = check(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "%s: %s\n", CXR_FUZZ_TARGET, broken.c_str());
        std::abort();
    }
    return 0;
}
