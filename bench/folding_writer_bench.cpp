// Folding writes into logs of growing size. Every write matches the last
// frame of the log, so it reads the whole log and rewrites one frame in
// place: the log keeps its size and the time per write shows the scan.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cxr/cxrlog.h"

namespace {

constexpr uint32_t kPayload = 240;  // a typical encoded record

cxr_buf_t record(uint32_t seed) {
    cxr_buf_t b{};
    b.buflen = kPayload;
    for (uint32_t i = 0; i < kPayload; ++i) b.buf[i] = static_cast<unsigned char>(seed * 13 + i);
    // The first bytes tell the records apart.
    for (int k = 0; k < 4; ++k) b.buf[k] = static_cast<unsigned char>(seed >> (8 * k));
    return b;
}

void BM_FoldingWrite(benchmark::State &state) {
    char tmpl[] = "/tmp/cxrbench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string dir = tmpl;
    const std::string path = dir + "/fold.bin";
    const long logBytes = state.range(0);
    const uint32_t frames = static_cast<uint32_t>(logBytes / (CXRLOG_HEADER_SIZE + kPayload)) + 1;

    // Pack the log in memory and write it in one piece.
    std::vector<unsigned char> packed(frames * (CXRLOG_HEADER_SIZE + kPayload));
    int at = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        cxr_buf_t b = record(i);
        at += cxrlog_writetobuf(&b, 1, packed.data() + at, static_cast<int>(packed.size()) - at);
    }
    cxrlog_t log;
    cxrlog_Create(path.c_str(), &log);
    if (cxrlog_appendMultExceptionRecords(&log, packed.data(), static_cast<uint32_t>(at), ~0ul) != RESULT_OK) {
        state.SkipWithError("cannot write the log");
    }
    cxrlog_close(&log);

    const cxr_buf_t last = record(frames - 1);
    for (auto _ : state) {
        if (cxrlog_writeExceptionRecord(&log, &last, 1, ~0ul) != RESULT_OK) {
            state.SkipWithError("folding write failed");
            break;
        }
    }
    const long size = cxrlog_getfsize(&log);
    cxrlog_close(&log);
    if (size != at) state.SkipWithError("the log changed its size");

    state.SetComplexityN(size);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    state.counters["frames"] = frames;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

BENCHMARK(BM_FoldingWrite)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace
