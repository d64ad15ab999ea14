// Writes the sample crash log examples/crash.log: a dozen frames from a
// fictitious game, built the way a crash handler fills its records.
//
//   make_examples OUT            write the log to OUT
//   make_examples --check FILE   exit 1 unless FILE holds exactly those bytes
//
// Output is deterministic: the same program always writes the same bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "cxr/cxrlog.h"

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

const char kDescLevel3[] =
    "Crash in level 3@@##GeForce 8800,nv4_disp.dll,60010,1a0b;Windows XP SP2";
const char kDescLevel7[] =
    "Crash in level 7@@##Display Adapter 9,dispdrv.dll,50003,2f1;Windows XP SP3";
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
};

// Fills a record that points into c and the given storage, then encodes it.
cxr_buf_t encode(Crash &c)
{
    static char gameName[] = "game.exe";
    static char engineName[] = "engine.dll";
    cxr_modfile_t mods[2] = {{kGameCrc, gameName}, {kEngineCrc, engineName}};

    unsigned char accessType = c.access > 0 ? 1 : 0;
    cxr_WIN32info_t regs{};
    regs.eax = 0x00000000u;
    regs.ebx = 0x0012FF60u;
    regs.ecx = 0x00000010u;
    regs.edx = 0x7C90E4F4u;
    regs.esi = 0x00A3B0C8u;
    regs.edi = 0x0012FE88u;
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
        std::fprintf(stderr, "make_examples: encoding failed with error %d\n", res);
        std::exit(1);
    }
    return buf;
}

Crash crash(uint32_t code, uint32_t offset, std::vector<cxr_stack_entry_t> stack,
            const char *desc, Session s)
{
    Crash c;
    c.code = code;
    c.addr = kGameBase + offset;
    c.stack = std::move(stack);
    c.desc = desc;
    c.session = s;
    return c;
}

Crash accessViolation(Session s, std::vector<cxr_stack_entry_t> stack, const char *desc,
                      int access, uint32_t accessAddr)
{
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
std::vector<std::pair<Crash, uint32_t>> sampleCrashes()
{
    // Call stacks, innermost first: main 0x1010 -> GameLoop 0x1234 -> ...
    const std::vector<cxr_stack_entry_t> render{
        {kGame, 0x1850}, {kGame, 0x1234}, {kGame, 0x1010}};
    const std::vector<cxr_stack_entry_t> physics{{kGame, 0x2480},
                                                 {kEngine, 0x3F20},
                                                 {kGame, 0x1234},
                                                 {kGame, 0x1010},
                                                 {kNoModule, 0x80A01234u}};
    const std::vector<cxr_stack_entry_t> engine{
        {kEngine, 0x3F20}, {kEngine, 0x1A00}, {kGame, 0x1234}, {kGame, 0x1010}};
    const std::vector<cxr_stack_entry_t> loop{{kGame, 0x1234}, {kGame, 0x1010}};

    std::vector<std::pair<Crash, uint32_t>> out;

    Crash renderWrite = accessViolation(kRetail, render, kDescLevel3, 1, 0x00000010u);
    out.push_back({renderWrite, 1});

    Crash physicsRead = accessViolation(kRetail, physics, kDescLevel7, 0, 0xFEEEFEEEu);
    out.push_back({physicsRead, 1});

    Crash assertion = crash(CXR_CODE_ASSERT, 0x2480,
                            {{kGame, 0x2480}, {kGame, 0x1234}, {kGame, 0x1010}}, kDescLevel3,
                            kRetail);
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

bool writeLog(const std::string &path)
{
    std::remove(path.c_str());
    cxrlog_t log;
    if (cxrlog_Create(path.c_str(), &log) != RESULT_OK) return false;
    for (auto &[crash, ninst] : sampleCrashes()) {
        const cxr_buf_t buf = encode(crash);
        if (cxrlog_appendExceptionRecord(&log, &buf, ninst) != RESULT_OK) {
            cxrlog_close(&log);
            return false;
        }
    }
    cxrlog_close(&log);
    return true;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 0 when file holds what writeLog writes.
int check(const std::string &file)
{
    char tmpl[] = "/tmp/make_examples.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("make_examples: mkdtemp");
        return 1;
    }
    const std::string fresh = std::string(tmpl) + "/crash.log";
    const bool written = writeLog(fresh);
    const bool same = written && readFile(fresh) == readFile(file);
    std::filesystem::remove_all(tmpl);
    if (!same)
        std::fprintf(stderr, "make_examples: %s is not what make_examples writes; rerun it\n",
                     file.c_str());
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return check(argv[2]);
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: make_examples OUT | make_examples --check FILE\n");
        return 2;
    }
    if (!writeLog(argv[1])) {
        std::fprintf(stderr, "make_examples: can't write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
