// Writes a crash tree for the index benchmark: the sample crashes from
// `builds` builds of the game (about ten per-signature logs each), over
// several session types and versions, appended round after round, each
// round on other register values, until the tree holds `megabytes` MB.
//
//   make_crash_tree DIR MEGABYTES BUILDS [ROUNDS]
//
// ROUNDS, when given, stops the tree after that many rounds even when it
// is smaller.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cxr/cxrlog.h"
#include "sample_crashes.h"

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: make_crash_tree DIR MEGABYTES BUILDS [ROUNDS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const double target = std::atof(argv[2]) * 1e6;
    const auto builds = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const unsigned long rounds = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : ~0ul;
    double written = 0;
    long frames = 0;
    std::vector<cxr::examples::SampleFrame> batch;
    double batchBytes = 0;
    for (uint32_t round = 0; written < target && round < rounds; ++round) {
        for (uint32_t b = 0; b < builds && written < target; ++b) {
            const auto session = static_cast<uint16_t>(1 + b % 7);
            const auto major = static_cast<uint16_t>(1 + b / 1000);
            const auto minor = static_cast<uint16_t>(b % 13);
            for (const auto &f : cxr::examples::buildFrames(b + 1, session, major, minor, round)) {
                batch.push_back(f);
                const double size = CXRLOG_HEADER_SIZE + f.buf.buflen;
                written += size;
                batchBytes += size;
                ++frames;
            }
        }
        // Each log is opened once per batch of rounds.
        if (batchBytes > 64e6 || written >= target || round + 1 >= rounds) {
            if (!cxr::examples::appendToTree(dir, batch)) {
                std::fprintf(stderr, "make_crash_tree: cannot write under %s\n", dir.c_str());
                return 1;
            }
            batch.clear();
            batchBytes = 0;
        }
    }
    std::printf("%ld frames, %.0f bytes\n", frames, written);
    return 0;
}
