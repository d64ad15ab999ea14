// The cost per frame of making cxrsplit's work survive a power loss. The
// split loop files 200 frames of 240 bytes each over 8 per-signature logs
// into a fresh crash directory under /var/tmp (a disk, where /tmp may be
// memory), once with every sync the tool makes (the per-signature log's
// data, the dat file's data, the crash directory and every directory that
// got a new entry) and once without any (the baseline). Time per frame is
// the iteration time divided by the frame count (items_per_second).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "cxr/cxrlog.h"
#include "cxrsplit/dat_file.h"
#include "cxrsplit/splitter.h"

namespace {

constexpr unsigned kFrames = 200;
constexpr unsigned kSignatures = 8;

// A record of signature group k (k in [0, kSignatures)), some 240 bytes long.
cxr_buf_t record(unsigned i) {
    cxr_t rec{};
    cxr_stack_entry_t stk{1, 0x1000u + (i % kSignatures)};
    char name[] = "game.exe";
    cxr_modfile_t mod{0x1A2B3C4Du, name};
    std::string desc(180, 'd');
    rec.retcode = CXR_CODE_ACCESS_VIOLATION;
    rec.retaddr = 0x401000u + i;
    rec.nstk = 1;
    rec.stk = &stk;
    rec.nmod = 1;
    rec.mod = &mod;
    rec.systemDesc = desc.data();
    rec.app = cxr_appParam_t{3, 1, 0, 1, 2};
    cxr_buf_t b{};
    cxr_writeOutputStream(&rec, &b);
    return b;
}

void BM_SplitFrames(benchmark::State &state) {
    const auto durability = state.range(0) != 0 ? cxr::tool::Durability::Synced : cxr::tool::Durability::Unsynced;
    char tmpl[] = "/var/tmp/cxrbench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path root = tmpl;
    const std::string logPath = (root / "in.log").string();
    {
        std::vector<unsigned char> packed;
        for (unsigned i = 0; i < kFrames; ++i) {
            const cxr_buf_t b = record(i);
            unsigned char frame[CXRLOG_HEADER_SIZE + CXR_BUF_MAX];
            const int n = cxrlog_writetobuf(&b, 1, frame, sizeof frame);
            packed.insert(packed.end(), frame, frame + n);
        }
        std::ofstream(logPath, std::ios::binary)
            .write(reinterpret_cast<const char *>(packed.data()), static_cast<std::streamsize>(packed.size()));
    }

    unsigned run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string crash = (root / ("crash" + std::to_string(run++))).string();
        std::filesystem::create_directory(crash);
        cxrlog_t log;
        cxrlog_Create(logPath.c_str(), &log);
        cxr::tool::DatFile dat(crash, durability);
        state.ResumeTiming();

        cxr::tool::Splitter(crash, dat, durability).run(log, cxr::tool::Position{0, 0});

        state.PauseTiming();
        cxrlog_close(&log);
        std::filesystem::remove_all(crash);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
    state.SetLabel(durability == cxr::tool::Durability::Synced ? "synced" : "baseline, no sync");
    std::filesystem::remove_all(root);
}

}  // namespace

BENCHMARK(BM_SplitFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
