// Encode and decode throughput of a typical record and of a record that
// fills the whole 512-byte buffer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cxr/cxr.h"

namespace {

char *dup(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// An access violation with a short stack, a few modules, a system
// description, application parameters, the access type and registers.
void buildTypical(cxr_t *r) {
    std::memset(r, 0, sizeof *r);
    r->retcode = CXR_CODE_ACCESS_VIOLATION;
    r->retaddr = 0x00401234;
    r->nstk = 12;
    r->stk = static_cast<cxr_stack_entry_t *>(std::calloc(r->nstk, sizeof(cxr_stack_entry_t)));
    for (uint32_t i = 0; i < r->nstk; ++i) r->stk[i] = {i % 4, 0x1000 + 0x40 * i};
    r->nmod = 3;
    r->mod = static_cast<cxr_modfile_t *>(std::calloc(r->nmod, sizeof(cxr_modfile_t)));
    r->mod[0] = {0x12345678, dup("game.exe")};
    r->mod[1] = {0x9ABCDEF0, dup("render.dll")};
    r->mod[2] = {0x0BADF00D, dup("sound.dll")};
    r->systemDesc = dup("OS 5.1 build 2600, 2 CPUs, 512 MB; display: card 6.14.10");
    r->app = {3, 1, 0, 2, 5};
    r->ninfo = 2;
    r->info = static_cast<cxr_info_t *>(std::calloc(r->ninfo, sizeof(cxr_info_t)));
    auto *access = static_cast<unsigned char *>(std::malloc(1));
    *access = 1;
    r->info[0] = {CXR_INFO_ACCESS_TYPE, access};
    r->info[1] = {CXR_INFO_REGISTERS, std::calloc(1, sizeof(cxr_WIN32info_t))};
}

// A longer stack and a comment that is cut to fill all 512 bytes.
void buildFull(cxr_t *r) {
    buildTypical(r);
    std::free(r->stk);
    r->nstk = 20;
    r->stk = static_cast<cxr_stack_entry_t *>(std::calloc(r->nstk, sizeof(cxr_stack_entry_t)));
    for (uint32_t i = 0; i < r->nstk; ++i) r->stk[i] = {1 + i % 3, 0x2000 + 0x10 * i};
    void *p = std::realloc(r->info, 3 * sizeof(cxr_info_t));
    r->info = static_cast<cxr_info_t *>(p);
    r->info[2] = {CXR_INFO_COMMENT, dup(std::string(400, 'c'))};
    r->ninfo = 3;
}

void BM_Encode(benchmark::State &state, void (*build)(cxr_t *)) {
    cxr_t rec;
    build(&rec);
    cxr_buf_t buf;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cxr_writeOutputStream(&rec, &buf));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buf.buflen);
    state.counters["buflen"] = buf.buflen;
    cxr_Destroy(&rec);
}

void BM_Decode(benchmark::State &state, void (*build)(cxr_t *)) {
    cxr_t rec;
    build(&rec);
    cxr_buf_t buf;
    cxr_writeOutputStream(&rec, &buf);
    cxr_Destroy(&rec);
    for (auto _ : state) {
        cxr_t out;
        benchmark::DoNotOptimize(cxr_readInputStream(&out, &buf));
        cxr_Destroy(&out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buf.buflen);
}

BENCHMARK_CAPTURE(BM_Encode, typical, buildTypical);
BENCHMARK_CAPTURE(BM_Encode, full, buildFull);
BENCHMARK_CAPTURE(BM_Decode, typical, buildTypical);
BENCHMARK_CAPTURE(BM_Decode, full, buildFull);

}  // namespace
