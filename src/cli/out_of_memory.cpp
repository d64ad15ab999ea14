#include "cli/out_of_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "cli/program.h"

namespace cxr::cli {
namespace {

// What the scope an exception left was reading: copied without allocating,
// since the scope's own text goes with it while the failure unwinds.
char failedReading[1024];

}  // namespace

Reading::Reading(std::string what) : what_(std::move(what)), uncaught_(std::uncaught_exceptions()) {
    failedReading[0] = '\0';
}

Reading::~Reading() {
    if (std::uncaught_exceptions() > uncaught_ && failedReading[0] == '\0') {
        const std::size_t n = std::min(what_.size(), sizeof failedReading - 1);
        std::memcpy(failedReading, what_.data(), n);
        failedReading[n] = '\0';
    }
}

int guardMemory(const char *program, const std::function<int()> &body) {
    failedReading[0] = '\0';
    try {
        return body();
    } catch (const std::bad_alloc &) {
        std::fflush(stdout);
        if (failedReading[0] != '\0')
            std::fprintf(stderr, "%s: out of memory while reading %s\n", program, failedReading);
        else
            std::fprintf(stderr, "%s: out of memory\n", program);
        return kExitUsage;
    }
}

}  // namespace cxr::cli
