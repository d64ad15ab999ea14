// Helpers for the crash index tests: crash trees written from the sample
// crashes, the counts those frames must give, and runs of the programs
// with their output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sample_crashes.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace cxr::test {

using cxr::examples::SampleFrame;

using Outcome = ProgramRun;

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline Outcome cxrindex(const std::string &crashDir, std::vector<std::string> more = {}) {
    std::vector<std::string> args{CXRINDEX_BIN};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(crashDir);
    return runProgram(args);
}

inline Outcome cxrtop(const std::string &crashDir, std::vector<std::string> more = {}) {
    std::vector<std::string> args{CXRTOP_BIN};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(crashDir);
    return runProgram(args);
}

// cxrtop with one row per bucket, as before titles grouped them.
inline Outcome cxrtopBuckets(const std::string &crashDir, std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"--group", "signature"});
    return cxrtop(crashDir, more);
}

// The objects of JSON Lines.
inline std::vector<nlohmann::json> jsonLines(const std::string &text) {
    std::vector<nlohmann::json> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
    return out;
}

// What a bucket must show: crashes and frames.
struct Expected {
    int64_t count = 0, frames = 0;
    bool operator==(const Expected &) const = default;
};
using Buckets = std::map<std::string, Expected>;  // per-signature log path -> figures

inline void PrintTo(const Expected &e, std::ostream *os) {
    *os << "{count " << e.count << ", frames " << e.frames << "}";
}

inline void add(Buckets &b, const std::vector<SampleFrame> &frames) {
    for (const SampleFrame &f : frames) {
        Expected &e = b[cxr::examples::treePath(f.buf)];
        e.count += f.ninst;
        ++e.frames;
    }
}

// Frames of `builds` builds over a few versions and session types.
inline std::vector<SampleFrame> manyBuilds(uint32_t builds, uint32_t firstBuild = 1) {
    std::vector<SampleFrame> out;
    for (uint32_t b = firstBuild; b < firstBuild + builds; ++b) {
        const auto frames =
            cxr::examples::buildFrames(b, static_cast<uint16_t>(3 + b % 3), 1, static_cast<uint16_t>(b % 4));
        out.insert(out.end(), frames.begin(), frames.end());
    }
    return out;
}

// The buckets as cxrtop --json --limit 0 shows them, by the sample file's
// path (one file per bucket in these trees).
inline Buckets shown(const std::string &crashDir, const std::vector<std::string> &more = {}) {
    std::vector<std::string> args{"--json", "--limit", "0"};
    args.insert(args.end(), more.begin(), more.end());
    const Outcome o = cxrtopBuckets(crashDir, args);
    Buckets b;
    std::size_t start = 0;
    for (std::size_t nl; (nl = o.out.find('\n', start)) != std::string::npos; start = nl + 1) {
        const auto j = nlohmann::json::parse(o.out.substr(start, nl - start));
        const std::string file = j["sample"].is_null() ? "(no sample) " + j["signature"].get<std::string>()
                                                       : j["sample"]["file"].get<std::string>();
        b[file] = {j["count"].get<int64_t>(), j["frames"].get<int64_t>()};
    }
    return b;
}

}  // namespace cxr::test
