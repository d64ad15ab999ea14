// Writes a crash log for the backlog benchmark (bench/split_backlog_bench.sh):
// FRAMES frames of about 240 bytes, each of one of SIGNATURES signatures
// drawn at random (the same every time), the signatures spread over
// VERSIONS versions of one session type.
//
//   make_split_log LOG FRAMES SIGNATURES [VERSIONS]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "cxr/cxrlog.h"

namespace {

// Frame i of signature sig (its stack address) and version sig % versions.
int frameOf(unsigned i, unsigned sig, unsigned versions, unsigned char *out, std::size_t size) {
    cxr_t rec{};
    cxr_stack_entry_t stk{1, 0x1000u + 0x10u * sig};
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
    rec.app = cxr_appParam_t{3, 1, 0, static_cast<uint16_t>(1 + sig % versions / 10),
                             static_cast<uint16_t>(sig % versions % 10)};
    cxr_buf_t b{};
    cxr_writeOutputStream(&rec, &b);
    return cxrlog_writetobuf(&b, 1, out, size);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: make_split_log LOG FRAMES SIGNATURES [VERSIONS]\n");
        return 2;
    }
    const unsigned long frames = std::strtoul(argv[2], nullptr, 10);
    const unsigned signatures = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    const unsigned versions = argc == 5 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 1;
    if (frames == 0 || signatures == 0 || versions == 0) {
        std::fprintf(stderr, "make_split_log: FRAMES, SIGNATURES and VERSIONS must be positive\n");
        return 2;
    }
    std::FILE *fp = std::fopen(argv[1], "wb");
    if (fp == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    unsigned char frame[CXRLOG_HEADER_SIZE + CXR_BUF_MAX];
    uint64_t random = 0x9E3779B97F4A7C15u;
    for (unsigned long i = 0; i < frames; ++i) {
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        const auto sig = static_cast<unsigned>(random % signatures);
        const int n = frameOf(static_cast<unsigned>(i), sig, versions, frame, sizeof frame);
        if (n < 0 || std::fwrite(frame, 1, static_cast<std::size_t>(n), fp) != static_cast<std::size_t>(n)) {
            std::fprintf(stderr, "make_split_log: cannot write %s\n", argv[1]);
            std::fclose(fp);
            return 1;
        }
    }
    if (std::fclose(fp) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("%lu frames over %u signatures in %u versions\n", frames, signatures, versions);
    return 0;
}
