// Writes the seed corpora of the fuzz targets from the examples and from
// records built here, one folder per target:
//
//   make_corpus SOURCE_DIR OUT_DIR     (OUT_DIR is usually fuzz/corpus)
//
// Every seed is made by the library itself; the output is deterministic.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "cxr/cxrlog.h"

namespace fs = std::filesystem;
using Bytes = std::string;

namespace {

fs::path outDir;

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "make_corpus: %s\n", what.c_str());
    std::exit(1);
}

Bytes readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) fail("cannot read " + p.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path &p, const Bytes &data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) fail("cannot write " + p.string());
}

// Writes one seed; a seed equal to one the target has already is skipped.
void seed(const char *target, const std::string &name, const Bytes &data) {
    static std::set<std::pair<std::string, Bytes>> written;
    if (!written.emplace(target, data).second) return;
    const fs::path dir = outDir / target;
    fs::create_directories(dir);
    writeFile(dir / name, data);
}

Bytes le32(uint32_t v) {
    Bytes b;
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    return b;
}

Bytes le16(uint16_t v) { return Bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

Bytes bytesOf(const cxr_buf_t &b) { return Bytes(reinterpret_cast<const char *>(b.buf), b.buflen); }

// The payloads of a log's frames, each with the offset of its frame.
std::vector<std::pair<long, Bytes>> framesOf(const fs::path &log) {
    cxrlog_t h;
    if (cxrlog_Create(log.c_str(), &h) != RESULT_OK) fail("cannot open " + log.string());
    std::vector<std::pair<long, Bytes>> out;
    cxr_buf_t buf;
    uint32_t ninst = 0;
    long at = 0;
    while (cxrlog_readExceptionRecord(&h, &buf, &ninst) == RESULT_OK) {
        out.emplace_back(at, bytesOf(buf));
        at = cxrlog_tell(&h);
    }
    cxrlog_close(&h);
    return out;
}

cxr_buf_t encode(const cxr_t &rec) {
    cxr_buf_t buf{};
    const dp_result_t rc = cxr_writeOutputStream(&rec, &buf);
    if (rc != RESULT_OK && rc != RESULT_TRUNCATED) fail("encoding failed");
    return buf;
}

// Records that the example log does not hold: both forms, every info id,
// and encodings cut at the end of the buffer.
std::vector<std::pair<std::string, cxr_buf_t>> builtRecords() {
    std::vector<std::pair<std::string, cxr_buf_t>> out;
    cxr_t rec{};
    out.emplace_back("empty", encode(rec));

    char file[] = "src/net/session.cpp";
    rec.retcode = CXR_CODE_HANDLER_FAULT;
    rec.assertln = 77;
    rec.assertfile = file;
    out.emplace_back("handler_fault", encode(rec));

    rec = cxr_t{};
    std::vector<cxr_stack_entry_t> stack(61);
    for (uint32_t i = 0; i < stack.size(); ++i) stack[i] = {i % 3, 0x1000 + 16 * i};
    cxr_modfile_t mods[2] = {{0x12345678u, nullptr}, {0x9ABCDEF0u, nullptr}};
    rec.retcode = 0xC0000094u;
    rec.nstk = static_cast<uint32_t>(stack.size());
    rec.stk = stack.data();
    out.emplace_back("stack_cut_at_512", encode(rec));

    rec.nstk = 3;
    rec.nmod = 2;
    rec.mod = mods;
    char desc[] = "note@@##A,a.drv,10002,30004|B,b.drv,0,0;OS 5.1";
    rec.systemDesc = desc;
    rec.app = cxr_appParam_t{3, 1, 0, 2, 5};
    rec.retcode = CXR_CODE_ACCESS_VIOLATION;
    unsigned char write = 1;
    cxr_WIN32info_t regs{};
    regs.eip = 0x401000;
    regs.access_addr = 0x10;
    unsigned char code[16] = {0x8B, 0x48, 0x10, 0x89};
    char comment[] = "seen twice";
    cxr_info_t info[5] = {{CXR_INFO_ACCESS_TYPE, &write},
                          {CXR_INFO_REGISTERS, &regs},
                          {CXR_INFO_CODE_BYTES, code},
                          {CXR_INFO_COMMENT, comment},
                          {9, nullptr}};
    rec.ninfo = 5;
    rec.info = info;
    out.emplace_back("every_info_id", encode(rec));

    std::string longComment(1000, 'c');
    info[0] = {CXR_INFO_COMMENT, longComment.data()};
    rec.ninfo = 1;
    rec.retcode = CXR_CODE_ASSERT;
    out.emplace_back("comment_cut_at_512", encode(rec));
    return out;
}

void recordSeeds(const fs::path &exampleLog) {
    int i = 0;
    for (const auto &[at, payload] : framesOf(exampleLog))
        seed("record_stream", "example_frame_" + std::to_string(i++), payload);
    for (const auto &[name, buf] : builtRecords()) seed("record_stream", name, bytesOf(buf));
}

// Log seeds carry two seek offsets in front of the log.
void logSeeds(const fs::path &exampleLog) {
    const Bytes log = readFile(exampleLog);
    const auto frames = framesOf(exampleLog);
    const long second = frames.size() > 1 ? frames[1].first : 0;
    seed("log_reader", "example", le32(0) + le32(static_cast<uint32_t>(second)) + log);
    seed("log_reader", "last_frame_cut",
         le32(static_cast<uint32_t>(second + 3)) + le32(0) + log.substr(0, log.size() - 5));
    Bytes bad = log;
    bad[static_cast<std::size_t>(second)] = 0x17;  // wrong tag on the second frame
    seed("log_reader", "bad_tag_in_the_middle", le32(static_cast<uint32_t>(second)) + le32(0xFFFFFFF0u) + bad);
    seed("log_reader", "empty", le32(0) + le32(0));
    // The dump tool reads the same logs without offsets in front.
    seed("dump_frames", "example", log);
    seed("dump_frames", "last_frame_cut", log.substr(0, log.size() - 5));
    seed("dump_frames", "bad_tag_in_the_middle", bad);

    // Folding seeds: count, size limit / 4 (0xFFFF: none), record choice,
    // operations (1 second write, 2 multi-frame append, 4 no log yet).
    auto params = [](uint32_t ninst, uint16_t limit, uint8_t choice, uint8_t ops) {
        return le32(ninst) + le16(limit) + Bytes{static_cast<char>(choice), static_cast<char>(ops)};
    };
    seed("folding_writer", "fold_into_first", params(1, 0xFFFF, 0, 1) + log);
    seed("folding_writer", "fold_then_append", params(2, 0xFFFF, 3, 3) + log);
    seed("folding_writer", "new_record", params(1, 0xFFFF, 0x90, 0) + log);
    seed("folding_writer", "over_the_limit", params(5, 16, 1, 0) + log);
    seed("folding_writer", "cut_tail", params(1, 0xFFFF, 0x85, 0) + log.substr(0, log.size() - 7));
    seed("folding_writer", "bad_frame", params(1, 0xFFFF, 0x85, 0) + bad);
    seed("folding_writer", "no_log", params(0xFFFFFFFFu, 0, 0x81, 5) + log.substr(12, 40));
}

// Map seeds: the example map, its cache file as the catalog writes it,
// and the example catalog.
void mapSeeds(const fs::path &mapsDir) {
    const Bytes map = readFile(mapsDir / "game.map");
    seed("linker_map", "example", map);
    seed("linker_map", "no_preferred_address", map.substr(0, map.find(" Preferred")) + map.substr(map.find("Start")));

    char tmpl[] = "/tmp/cxrcorpus-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) fail("mkdtemp failed");
    const fs::path tmp = tmpl;
    writeFile(tmp / "m.map", map);
    writeFile(tmp / "cat.txt", "1 m.map\n");
    cxr_mapcat_t cat{};
    if (cxr_mapcat_Create(&cat, (tmp / "cat.txt").c_str()) != RESULT_OK) fail("catalog failed");
    const cxr_modfile_t mod{1, nullptr};
    if (cxr_map_Find(&cat, &mod) != 0) fail("example map did not load");
    cxr_mapcat_Destroy(&cat);
    const Bytes alg = readFile(tmp / "m.alg");
    fs::remove_all(tmp);

    seed("map_cache", "example", alg);
    seed("map_cache", "no_function", le16(CXR_MAP_TAG) + le32(0x400000) + le16(CXR_MAP_TAG));
    seed("map_cache", "cut_inside_an_entry", alg.substr(0, alg.size() - 5));

    seed("catalog", "example", readFile(mapsDir / "catalog.txt"));
    seed("catalog", "forms", "# checksum  path\r\n1 m.map\r\n\n2 sub/dir/x.map  \n1 other.map\n3\n/x 4\n5 /m.map\n");
}

// System descriptions as clients write them, and the shapes the parser
// must take apart.
void systemDescriptionSeeds(const fs::path &exampleLog) {
    int i = 0;
    for (const auto &[at, payload] : framesOf(exampleLog)) {
        cxr_buf_t buf{};
        buf.buflen = static_cast<uint32_t>(payload.size());
        std::memcpy(buf.buf, payload.data(), payload.size());
        cxr_t rec{};
        if (cxr_readInputStream(&rec, &buf) == RESULT_OK && rec.systemDesc != nullptr)
            seed("system_description", "example_" + std::to_string(i++), rec.systemDesc);
        cxr_Destroy(&rec);
    }
    seed("system_description", "two_cards", "A,a.drv,10002,30004|B,b.drv,0,0;OS 5.1");
    seed("system_description", "comment_only", "@@##");
    seed("system_description", "bad_entry_then_tail", "A,a,1,1|junk;tail");
    seed("system_description", "name_through_bars", "x|y,d,1,2|z|w,e,ffffffff,0x10");
}

void splitterSeeds() {
    seed("dat_text", "example", "l:4096 o:4096");
    seed("dat_text", "white_space", "l: 10\n\to: -4 trailing");
    seed("dat_text", "huge", "l:99999999999999999999999 o:1");

    const Bytes journal = "cxrsplit journal 1\nend l:4096 o:4096\n";
    seed("journal_text", "example", journal + "3/1.2/bin/6516-D4AC.bin 1024\n7/2.0/bin/0000-0000.bin new\n");
    seed("journal_text", "dot_dot", journal + "3/1.2/bin/../../../x.bin 0\n");
    seed("journal_text", "leading_zero", journal + "03/1.2/bin/6516-D4AC.bin 0\n");
    seed("journal_text", "twice", journal + "3/1.2/bin/6516-D4AC.bin 0\n3/1.2/bin/6516-D4AC.bin 1\n");
    seed("journal_text", "no_line_end", journal + "3/1.2/bin/6516-D4AC.bin 0");

    const Bytes states = "cxrsplit logs 1\n";
    const Bytes logLine = "log 2049 131 5d1f3e0c9a7b2468 300 250 2\n";
    seed("states_text", "example",
         states + logLine + "mark 50 0123456789abcdef\nmark 250 fedcba9876543210\nlog 0 0 0000000000000000 10 0 0\n");
    seed("states_text", "mark_past_offset", states + logLine + "mark 50 0123456789abcdef\nmark 251 0000000000000000\n");
    seed("states_text", "marks_missing", states + logLine + "mark 50 0123456789abcdef\n");
    seed("states_text", "twice", states + "log 1 2 0000000000000000 0 0 0\nlog 1 2 0000000000000000 0 0 0\n");
    seed("states_text", "no_line_end", states + "log 1 2 0000000000000000 0 0 0");

    auto args = [](std::initializer_list<const char *> list) {
        Bytes b;
        for (const char *a : list) b += Bytes(a) + '\0';
        b.pop_back();
        return b;
    };
    seed("arguments", "plain", args({"-c", "crash", "in.log"}));
    seed("arguments", "log_first_option_twice", args({"in.log", "-c", "d1", "-cxyz", "-dash"}));
    seed("arguments", "lone_dash", args({"-", "-c", "crash", "in.log"}));
    seed("arguments", "empty_log_then_log", args({"", "-c", "d", "in.log"}));
    seed("arguments", "wait", args({"--wait", "30", "-c", "crash", "in.log", "--wait", "86401"}));
}

void collectorSeeds() {
    seed("collect_config", "two_jobs",
         "# two jobs\n[/var/lib/cxr/game]\nlog = /var/log/game/crash.log\ndb = postgresql://cxr@db/crashes\n"
         "source = collector1\ncatalog = /srv/maps/catalog.txt\nrules = /etc/cxr/title.rules\n\n"
         "[/var/lib/cxr/editor]\n  log=/var/log/editor/crash.log\r\n");
    seed("collect_config", "no_log", "[/d]\ndb = x\n");
    seed("collect_config", "key_first", "log = x\n[/d]\n");
    seed("collect_config", "usage",
         "[/a]\nlog = /l/a.log\nusage = /srv/usage.csv\n[/b]\nlog = /l/b.log\n"
         "usage-command = /bin/export \"Game \\\"One\\\"\" 'a b' --x=\"c\\\\d\" $HOME\n");
    seed("collect_config", "usage_both", "[/a]\nlog = x\nusage = u\nusage-command = 'unclosed\n");
}

void namesSeeds(const fs::path &source) {
    std::ifstream in(source / "share" / "cxr" / "names", std::ios::binary);
    seed("names_file", "default", Bytes(std::istreambuf_iterator<char>(in), {}));
    seed("names_file", "three_kinds",
         "# ids\nplatform 1 Windows\n  language\t9   English (US)  \r\nsession 3 Multiplayer # kept\n");
    seed("names_file", "twice", "platform 1 A\nplatform 1 B\n");
    seed("names_file", "bad_id", "session 065536 X\nlanguage -1 Y\n");
    seed("names_file", "no_name", "session 3\n");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) fail("usage: make_corpus SOURCE_DIR OUT_DIR");
    const fs::path source = argv[1];
    outDir = argv[2];
    recordSeeds(source / "examples" / "crash.log");
    logSeeds(source / "examples" / "crash.log");
    mapSeeds(source / "examples" / "maps");
    systemDescriptionSeeds(source / "examples" / "crash.log");
    splitterSeeds();
    collectorSeeds();
    namesSeeds(source);
    return 0;
}
