// Replays, through the same checks the fuzzers run, every seed of
// fuzz/corpus/<target>/ and every input under tests/regressions/<target>/
// that once broke a reader.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fuzz_checks.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> inputsIn(const fs::path &dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

class Replay : public ::testing::TestWithParam<cxr::fuzz::Target> {};

TEST_P(Replay, EverySeedAndRegressionInputKeepsItsProperties) {
    const cxr::fuzz::Target &t = GetParam();
    const fs::path root(CXR_SOURCE_DIR);
    const std::vector<fs::path> seeds = inputsIn(root / "fuzz" / "corpus" / t.name);
    EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << t.name;
    std::vector<fs::path> inputs = seeds;
    for (const fs::path &p : inputsIn(root / "tests" / "regressions" / t.name)) inputs.push_back(p);
    for (const fs::path &p : inputs) {
        const std::vector<uint8_t> data = readFile(p);
        EXPECT_EQ(t.check(data.data(), data.size()), "") << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, ::testing::ValuesIn(cxr::fuzz::targets()),
                         [](const ::testing::TestParamInfo<cxr::fuzz::Target> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
