// Loading one module's map: parsing the linker map text against reading
// the ".alg" cache file that a parse leaves behind.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "map/map_internal.h"
#include "synthetic_map.h"

namespace {

class ScratchMap {
public:
    explicit ScratchMap(std::size_t nsymbols) {
        char tmpl[] = "/tmp/cxrbench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        dir_ = tmpl;
        mapPath_ = dir_ + "/synthetic.map";
        const std::string text = cxr::bench::makeSyntheticMap(nsymbols);
        std::ofstream(mapPath_, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    ~ScratchMap() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string mapPath() const { return mapPath_; }
    std::string algPath() const { return dir_ + "/synthetic.alg"; }

private:
    std::string dir_;
    std::string mapPath_;
};

std::size_t countFuncs(const cxr_map_t &map) {
    std::size_t n = 0;
    for (const cxr_map_func_t *f = map.firstfunc; f != nullptr; f = f->next) ++n;
    return n;
}

// Loads the map once per iteration; the list's release is not timed.
void runLoads(benchmark::State &state, const std::string &path, std::size_t fileBytes, std::size_t nsymbols) {
    std::string pathCopy = path;
    for (auto _ : state) {
        cxr_map_t map{};
        map.path = pathCopy.data();
        if (cxr_map_Load(&map) != RESULT_OK || countFuncs(map) != nsymbols) {
            state.SkipWithError("map did not load in full");
            cxr_map_Unload(&map, 0);
            break;
        }
        state.PauseTiming();
        cxr_map_Unload(&map, 0);
        state.ResumeTiming();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fileBytes));
    state.counters["MB/s"] =
        benchmark::Counter(iterations * static_cast<double>(fileBytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["symbols/s"] =
        benchmark::Counter(iterations * static_cast<double>(nsymbols), benchmark::Counter::kIsRate);
    state.SetComplexityN(static_cast<int64_t>(nsymbols));
}

void BM_MapLoadFromText(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    ScratchMap scratch(n);
    runLoads(state, scratch.mapPath(), std::filesystem::file_size(scratch.mapPath()), n);
}

void BM_MapLoadFromCache(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    ScratchMap scratch(n);
    std::string path = scratch.mapPath();
    cxr_map_t map{};
    map.path = path.data();
    if (cxr_map_Load(&map) != RESULT_OK) std::abort();
    cxr_map_Unload(&map, 1);  // writes the cache file
    if (!std::filesystem::exists(scratch.algPath())) {
        state.SkipWithError("no cache file written");
        return;
    }
    runLoads(state, path, std::filesystem::file_size(scratch.algPath()), n);
}

}  // namespace

BENCHMARK(BM_MapLoadFromText)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_MapLoadFromCache)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
