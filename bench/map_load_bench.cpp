// Loading one module's map: parsing the linker map text against reading
// the ".alg" cache file that a parse leaves behind, and against the cache
// reader as it was before it read a file in one piece (4096-byte chunks,
// one entry and one name allocated apiece), kept here as the baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "map/map_internal.h"
#include "synthetic_map.h"
#include "util/byte_cursor.h"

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

// The earlier cache reader: the file in 4096-byte chunks, every entry
// added through cxr_map_addFunc, then the index built over the list.
dp_result_t chunkedLoad(cxr_map_t *map, const std::string &algPath) {
    using cxr::detail::le16Get;
    using cxr::detail::le32Get;
    std::FILE *fp = std::fopen(algPath.c_str(), "rb");
    if (fp == nullptr) return RESULT_NOT_AVAILABLE;
    unsigned char head[6];
    if (std::fread(head, 1, 6, fp) != 6 || le16Get(head) != CXR_MAP_TAG) {
        std::fclose(fp);
        return RESULT_INVALID;
    }
    map->load_addr = le32Get(head + 2);
    unsigned char chunk[4096];
    char name[4096];
    std::size_t carried = 0;
    for (;;) {
        const std::size_t got = std::fread(chunk + carried, 1, sizeof chunk - carried, fp);
        if (got == 0) break;
        const std::size_t len = carried + got;
        std::size_t pos = 0;
        while (len - pos >= 7) {
            const uint32_t addr = le32Get(chunk + pos);
            const std::size_t n = le16Get(chunk + pos + 4);
            if (pos + 6 + n >= len) break;
            std::memcpy(name, chunk + pos + 6, n);
            name[n] = '\0';
            cxr_map_addFunc(map, name, addr);
            pos += 6 + n;
        }
        carried = len - pos;
        std::memmove(chunk, chunk + pos, carried);
    }
    std::fclose(fp);
    if (carried < 2 || le16Get(chunk) != CXR_MAP_TAG) return RESULT_INVALID;
    cxr::detail::buildFunctionIndex(map);
    return RESULT_OK;
}

// Loads the map once per iteration through load; the list's release is
// not timed.
template <typename Load>
void runLoads(benchmark::State &state, const std::string &path, std::size_t fileBytes, std::size_t nsymbols,
              Load load) {
    std::string pathCopy = path;
    for (auto _ : state) {
        cxr_map_t map{};
        map.path = pathCopy.data();
        if (load(&map) != RESULT_OK || countFuncs(map) != nsymbols) {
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
    runLoads(state, scratch.mapPath(), std::filesystem::file_size(scratch.mapPath()), n, cxr_map_Load);
}

// The cache file of a parsed map of n symbols, read by load.
template <typename Load>
void loadFromCache(benchmark::State &state, Load load) {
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
    const std::string algPath = scratch.algPath();
    runLoads(state, path, std::filesystem::file_size(algPath), n, [&](cxr_map_t *m) { return load(m, algPath); });
}

void BM_MapLoadFromCache(benchmark::State &state) {
    loadFromCache(state, [](cxr_map_t *m, const std::string &) { return cxr_map_Load(m); });
}

void BM_MapLoadFromCacheChunked(benchmark::State &state) { loadFromCache(state, chunkedLoad); }

}  // namespace

BENCHMARK(BM_MapLoadFromText)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_MapLoadFromCacheChunked)
    ->Arg(50000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_MapLoadFromCache)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
