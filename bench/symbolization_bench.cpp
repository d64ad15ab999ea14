// Naming stack addresses against one module's map of 200,000 functions:
// lookups through the map's sorted index against the walk down its list.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "map/map_internal.h"
#include "synthetic_map.h"

namespace {

constexpr std::size_t kSymbols = 200000;

// A synthetic map loaded once for all benchmarks of this program.
class LoadedMap {
public:
    LoadedMap() {
        char tmpl[] = "/tmp/cxrbench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        dir_ = tmpl;
        path_ = dir_ + "/synthetic.map";
        const std::string text = cxr::bench::makeSyntheticMap(kSymbols);
        std::ofstream(path_, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        map_.path = path_.data();
        if (cxr_map_Load(&map_) != RESULT_OK || map_.funcindex == nullptr) std::abort();
        // Offsets spread over the functions' range and a little beyond.
        std::mt19937 rng(42);
        const uint32_t top = map_.firstfunc->start_addr + 0x100;
        for (uint32_t &off : offsets_) off = static_cast<uint32_t>(rng() % top);
    }
    ~LoadedMap() {
        cxr_map_Unload(&map_, 0);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    cxr_map_t &map() { return map_; }
    const std::vector<uint32_t> &offsets() const { return offsets_; }

private:
    std::string dir_;
    std::string path_;
    cxr_map_t map_{};
    std::vector<uint32_t> offsets_ = std::vector<uint32_t>(4096);
};

LoadedMap &loaded() {
    static LoadedMap m;
    return m;
}

template <class Lookup>
void runLookups(benchmark::State &state, Lookup lookup) {
    cxr_map_t &map = loaded().map();
    const std::vector<uint32_t> &offsets = loaded().offsets();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup(map, offsets[i]));
        i = (i + 1) % offsets.size();
    }
    state.counters["lookups/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LookupIndex(benchmark::State &state) {
    runLookups(state, [](cxr_map_t &map, uint32_t off) { return cxr::detail::functionAt(&map, off); });
}

void BM_LookupWalk(benchmark::State &state) {
    runLookups(state, [](cxr_map_t &map, uint32_t off) { return cxr::detail::walkFunctionAt(&map, off); });
}

}  // namespace

BENCHMARK(BM_LookupIndex);
BENCHMARK(BM_LookupWalk)->Unit(benchmark::kMicrosecond);
