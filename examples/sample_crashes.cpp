// The crashes of a fictitious game, built the way a crash handler fills
// its records: the frames of the sample crash log, and the same crashes as
// other builds and versions of the game send them.
#include "sample_crashes.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cxr/cxrlog.h"

namespace cxr::examples {
namespace {

// Module checksums; game.exe has a linker map (examples/maps/game.map)
// with main at 0x1000, GameLoop 0x1200, RenderFrame 0x1800 and PhysicsStep
// 0x2400 relative to its load address 0x400000.
constexpr uint32_t kGameCrc = 0x1A2B3C4Du;
constexpr uint32_t kEngineCrc = 0x0BADF00Du;
constexpr uint32_t kGameBase = 0x00400000u;

constexpr uint32_t kGame = 1;    // mod_index of game.exe
constexpr uint32_t kEngine = 2;  // mod_index of engine.dll
constexpr uint32_t kNoModule = 0;

constexpr uint32_t kCodeStackOverflow = 0xC00000FDu;
constexpr uint32_t kCodeDivideByZero = 0xC0000094u;
constexpr uint32_t kCodeBreakpoint = 0x80000003u;

const char kDescLevel3[] = "Crash in level 3@@##GeForce 8800,nv4_disp.dll,60010,1a0b;Windows XP SP2";
const char kDescLevel7[] = "Crash in level 7@@##Display Adapter 9,dispdrv.dll,50003,2f1;Windows XP SP3";
const char kDescMenu[] = "@@##Display Adapter 9,dispdrv.dll,50003,2f1;Windows XP SP3";

struct Session {
    uint16_t type, major, minor;
};
constexpr Session kRetail{3, 1, 2};
constexpr Session kBeta{5, 2, 0};

// One crash as a handler would describe it; the storage the record points to.
struct Crash {
    uint32_t code = 0;
    uint32_t addr = 0;
    std::vector<cxr_stack_entry_t> stack;
    std::string desc;
    Session session{};
    int access = -1;  // -1 none, 0 read, 1 write (access violations only)
    uint32_t accessAddr = 0;
    bool registers = false;
    bool codeBytes = false;
    uint32_t assertLine = 0;
    std::string assertFile, assertText;
    std::string comment;
    uint32_t gameCrc = kGameCrc, engineCrc = kEngineCrc;  // the build's modules
    uint32_t variant = 0;  // moves the registers: the same crash on another machine state
};

// Fills a record that points into c and the given storage, then encodes it.
cxr_buf_t encode(Crash &c) {
    static char gameName[] = "game.exe";
    static char engineName[] = "engine.dll";
    cxr_modfile_t mods[2] = {{c.gameCrc, gameName}, {c.engineCrc, engineName}};

    unsigned char accessType = c.access > 0 ? 1 : 0;
    cxr_WIN32info_t regs{};
    regs.eax = 0x00000000u;
    regs.ebx = 0x0012FF60u;
    regs.ecx = 0x00000010u;
    regs.edx = 0x7C90E4F4u;
    regs.esi = 0x00A3B0C8u + 4 * c.variant;
    regs.edi = 0x0012FE88u + 0x10 * c.variant;
    regs.ebp = 0x0012FE70u;
    regs.eip = c.addr;
    regs.esp = 0x0012FE50u;
    regs.segCs = 0x1B;
    regs.segSs = 0x23;
    regs.segDs = 0x23;
    regs.segEs = 0x23;
    regs.segFs = 0x3B;
    regs.segGs = 0x00;
    regs.contextFlags = 0x0001003Fu;
    regs.access_addr = c.accessAddr;
    unsigned char code[16] = {0x8B, 0x48, 0x10, 0x89, 0x4D, 0xF8, 0x8B, 0x55,
                              0x08, 0x8B, 0x02, 0x50, 0xE8, 0x00, 0x00, 0x00};

    std::vector<cxr_info_t> info;
    if (c.access >= 0) info.push_back({CXR_INFO_ACCESS_TYPE, &accessType});
    if (c.registers) info.push_back({CXR_INFO_REGISTERS, &regs});
    if (c.codeBytes) info.push_back({CXR_INFO_CODE_BYTES, code});
    if (!c.comment.empty()) info.push_back({CXR_INFO_COMMENT, c.comment.data()});

    cxr_t rec{};
    rec.retcode = c.code;
    rec.retflag = c.code == CXR_CODE_ACCESS_VIOLATION ? 0 : 1;
    rec.retaddr = c.addr;
    rec.assertln = c.assertLine;
    rec.assertfile = c.assertLine ? c.assertFile.data() : nullptr;
    rec.asserttxt = c.assertLine ? c.assertText.data() : nullptr;
    rec.nstk = static_cast<uint32_t>(c.stack.size());
    rec.stk = c.stack.empty() ? nullptr : c.stack.data();
    rec.nmod = c.stack.empty() ? 0 : 2;
    rec.mod = c.stack.empty() ? nullptr : mods;
    rec.systemDesc = c.desc.empty() ? nullptr : c.desc.data();
    rec.app = cxr_appParam_t{c.session.type, 1, 9, c.session.major, c.session.minor};
    rec.ninfo = static_cast<uint32_t>(info.size());
    rec.info = info.empty() ? nullptr : info.data();

    cxr_buf_t buf{};
    const dp_result_t res = cxr_writeOutputStream(&rec, &buf);
    if (res != RESULT_OK) {
        std::fprintf(stderr, "sample crashes: encoding failed with error %d\n", res);
        std::exit(1);
    }
    return buf;
}

Crash crash(uint32_t code, uint32_t offset, std::vector<cxr_stack_entry_t> stack, const char *desc, Session s) {
    Crash c;
    c.code = code;
    c.addr = kGameBase + offset;
    c.stack = std::move(stack);
    c.desc = desc;
    c.session = s;
    return c;
}

Crash accessViolation(Session s, std::vector<cxr_stack_entry_t> stack, const char *desc, int access,
                      uint32_t accessAddr) {
    const bool inGame = stack.front().mod_index == kGame;
    const uint32_t offset = inGame ? stack.front().offset_addr : 0;
    Crash c = crash(CXR_CODE_ACCESS_VIOLATION, offset, std::move(stack), desc, s);
    if (!inGame) c.addr = 0x10003F20u;  // inside engine.dll
    c.access = access;
    c.accessAddr = accessAddr;
    c.registers = true;
    c.codeBytes = true;
    return c;
}

// The frames of the sample log: (crash, instance count).
std::vector<std::pair<Crash, uint32_t>> sampleCrashes() {
    // Call stacks, innermost first: main 0x1010 -> GameLoop 0x1234 -> ...
    const std::vector<cxr_stack_entry_t> render{{kGame, 0x1850}, {kGame, 0x1234}, {kGame, 0x1010}};
    const std::vector<cxr_stack_entry_t> physics{
        {kGame, 0x2480}, {kEngine, 0x3F20}, {kGame, 0x1234}, {kGame, 0x1010}, {kNoModule, 0x80A01234u}};
    const std::vector<cxr_stack_entry_t> engine{{kEngine, 0x3F20}, {kEngine, 0x1A00}, {kGame, 0x1234}, {kGame, 0x1010}};
    const std::vector<cxr_stack_entry_t> loop{{kGame, 0x1234}, {kGame, 0x1010}};

    std::vector<std::pair<Crash, uint32_t>> out;

    Crash renderWrite = accessViolation(kRetail, render, kDescLevel3, 1, 0x00000010u);
    out.push_back({renderWrite, 1});

    Crash physicsRead = accessViolation(kRetail, physics, kDescLevel7, 0, 0xFEEEFEEEu);
    out.push_back({physicsRead, 1});

    Crash assertion =
        crash(CXR_CODE_ASSERT, 0x2480, {{kGame, 0x2480}, {kGame, 0x1234}, {kGame, 0x1010}}, kDescLevel3, kRetail);
    assertion.assertLine = 212;
    assertion.assertFile = "src/physics/step.cpp";
    assertion.assertText = "body->mass > 0.0f";
    assertion.comment = "player fell through the floor near the bridge";
    out.push_back({assertion, 1});

    out.push_back({renderWrite, 4});  // the same crash, folded four times

    // No stack survived: signature 0000-0000.
    Crash overflow = crash(kCodeStackOverflow, 0x2410, {}, kDescLevel7, kRetail);
    overflow.registers = true;
    out.push_back({overflow, 1});

    out.push_back({crash(kCodeBreakpoint, 0x1010, {{kGame, 0x1010}}, kDescMenu, kRetail), 1});

    out.push_back({accessViolation(kBeta, engine, kDescLevel3, 0, 0x00000000u), 2});

    Crash divide = crash(kCodeDivideByZero, 0x1234, loop, kDescMenu, kBeta);
    divide.registers = true;
    divide.codeBytes = true;
    out.push_back({divide, 1});

    Crash renderBeta = renderWrite;  // same signature, other version
    renderBeta.session = kBeta;
    out.push_back({renderBeta, 1});

    Crash assertionBeta = assertion;
    assertionBeta.session = kBeta;
    assertionBeta.comment = "reproduced with the beta physics settings";
    out.push_back({assertionBeta, 5});

    out.push_back({physicsRead, 1});

    Crash noStackBeta = overflow;
    noStackBeta.session = kBeta;
    noStackBeta.registers = false;
    noStackBeta.comment = "stack could not be walked";
    out.push_back({noStackBeta, 1});

    return out;
}

}  // namespace

std::vector<SampleFrame> sampleFrames() {
    std::vector<SampleFrame> out;
    for (auto &[c, ninst] : sampleCrashes()) out.push_back({encode(c), ninst});
    return out;
}

std::vector<SampleFrame> buildFrames(uint32_t build, uint16_t session, uint16_t major, uint16_t minor,
                                     uint32_t variant) {
    std::vector<SampleFrame> out;
    for (auto &[c, ninst] : sampleCrashes()) {
        c.gameCrc = kGameCrc + build;
        c.engineCrc = kEngineCrc + 7 * build;
        c.session = Session{session, major, minor};
        c.variant = variant;
        out.push_back({encode(c), ninst});
    }
    return out;
}

std::string sampleUsageCsv() {
    struct Played {
        Session session;
        int64_t sessions;  // on the first day; a little more each day after
        int64_t growth;
    };
    const Played played[] = {{kRetail, 5200, 140}, {kBeta, 610, 45}};
    std::string out = "date,session_type,version,sessions,users,minutes\n";
    for (int day = 1; day <= 7; ++day) {
        for (const Played &p : played) {
            if (p.session.type == kBeta.type && day == 4) continue;
            const int64_t sessions = p.sessions + p.growth * (day - 1) + (day % 3) * 17;
            char line[128];
            std::snprintf(line, sizeof line, "2026-12-%02d,%u,%u.%u,%lld,%lld,%lld\n", day, unsigned{p.session.type},
                          unsigned{p.session.major}, unsigned{p.session.minor}, static_cast<long long>(sessions),
                          static_cast<long long>(sessions * 5 / 8), static_cast<long long>(sessions * 41));
            out += line;
        }
    }
    return out;
}

std::string treePath(const cxr_buf_t &buf) {
    cxr_t rec{};
    const dp_result_t rc = cxr_readInputStream(&rec, &buf);
    if (rc != RESULT_OK && rc != RESULT_TRUNCATED) {
        if (rc != RESULT_INVALID) cxr_Destroy(&rec);
        return "";
    }
    char sig[10];
    cxr_signature_toString(cxr_getSignature(&rec), sig);
    const cxr_appParam_t app = rec.app;
    cxr_Destroy(&rec);
    return std::to_string(app.sessionType) + "/" + std::to_string(app.major_version) + "." +
           std::to_string(app.minor_version) + "/bin/" + sig + ".bin";
}

bool appendToTree(const std::string &dir, const std::vector<SampleFrame> &frames) {
    // Each log's frames packed together, then appended in one write.
    std::map<std::string, std::string> logs;
    for (const SampleFrame &f : frames) {
        const std::string path = treePath(f.buf);
        if (path.empty()) return false;
        char packed[CXRLOG_HEADER_SIZE + CXR_BUF_MAX];
        const int n = cxrlog_writetobuf(&f.buf, f.ninst, packed, sizeof packed);
        if (n < 0) return false;
        logs[path].append(packed, static_cast<std::size_t>(n));
    }
    for (const auto &[path, bytes] : logs) {
        const std::filesystem::path full = std::filesystem::path(dir) / path;
        std::error_code ec;
        std::filesystem::create_directories(full.parent_path(), ec);
        std::FILE *fp = std::fopen(full.c_str(), "ab");
        if (fp == nullptr) return false;
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
        if (std::fclose(fp) != 0 || !ok) return false;
    }
    return true;
}

}  // namespace cxr::examples
