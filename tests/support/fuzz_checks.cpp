#include "support/fuzz_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>

#include "cli/program.h"
#include "collect/collect_config.h"
#include "cxr/cxr.h"
#include "cxr/cxrlog.h"
#include "cxr_cxx/frame_reader.h"
#include "cxr_cxx/owned_record.h"
#include "cxrdump/record_json.h"
#include "cxrsplit/cxrsplit_options.h"
#include "names/id_names.h"
#include "record/record_internal.h"
#include "split/dat_file.h"
#include "split/journal.h"
#include "split/log_identity.h"
#include "support/log_frames.h"
#include "support/temp_dir.h"
#include "tree/crash_tree.h"

namespace cxr::fuzz {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// ---- scratch files ----------------------------------------------------

// One directory per process under /tmp, emptied before each input and
// removed when the process ends.
class Scratch {
public:
    static Scratch &get() {
        static Scratch s;
        return s;
    }
    // The directory, emptied.
    const std::string &fresh() {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(dir_.path(), ec)) fs::remove_all(e.path(), ec);
        return dir_.path();
    }
    std::string file(const char *name) const { return dir_.file(name); }

private:
    Scratch() : dir_("cxrfuzz") {}
    cxr::test::TempDir dir_;
};

void writeBytes(const std::string &path, const uint8_t *data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

void writeText(const std::string &path, const std::string &text) {
    writeBytes(path, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

Bytes readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string &path) { return fs::exists(path); }

uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Input bytes taken from the front as parameters; zeros once used up.
struct Params {
    const uint8_t *data;
    std::size_t size;
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint8_t u8() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
};

// ---- crash log frames ---------------------------------------------------

struct Frame {
    uint32_t ninst;
    Bytes payload;
    bool operator==(const Frame &) const = default;
};

// How a log made of some bytes reads, worked out from the frame format
// alone: the complete valid frames from byte 0, and what lies behind them.
struct LogModel {
    std::vector<Frame> frames;
    std::vector<std::size_t> offsets;        // where each frame starts
    std::size_t stop = 0;                    // first byte behind the last complete frame
    dp_result_t end = RESULT_NOT_AVAILABLE;  // 2: clean end or a frame cut short; 8: bad header
};

// The frame at off: RESULT_OK with it, RESULT_NOT_AVAILABLE when the bytes
// end inside it, RESULT_FAILED when its header is not valid.
dp_result_t frameAt(const Bytes &log, std::size_t off, Frame &f) {
    if (off >= log.size() || log.size() - off < CXRLOG_HEADER_SIZE) return RESULT_NOT_AVAILABLE;
    const uint8_t *p = log.data() + off;
    const uint32_t len = le32(p + 8);
    if (le32(p) != CXR_LOG_TAG || len > CXR_BUF_MAX) return RESULT_FAILED;
    if (log.size() - off - CXRLOG_HEADER_SIZE < len) return RESULT_NOT_AVAILABLE;
    f.ninst = le32(p + 4);
    f.payload.assign(p + CXRLOG_HEADER_SIZE, p + CXRLOG_HEADER_SIZE + len);
    return RESULT_OK;
}

LogModel modelLog(const Bytes &log) {
    LogModel m;
    Frame f;
    for (;;) {
        m.end = frameAt(log, m.stop, f);
        if (m.end != RESULT_OK) return m;
        m.offsets.push_back(m.stop);
        m.stop += CXRLOG_HEADER_SIZE + f.payload.size();
        m.frames.push_back(std::move(f));
    }
}

Bytes frameBytes(const Frame &f) { return cxr::test::frame(f.ninst, f.payload); }

cxr_buf_t bufOf(const Bytes &payload) {
    cxr_buf_t b{};
    b.buflen = static_cast<uint32_t>(payload.size());
    std::copy(payload.begin(), payload.end(), b.buf);
    return b;
}

std::string describe(const char *what, long expected, long actual) {
    return std::string(what) + ": expected " + std::to_string(expected) + ", got " + std::to_string(actual);
}

// ---- records --------------------------------------------------------------

// Texts as the stream carries them: up to the first NUL, null as empty.
bool sameText(const char *a, const char *b) { return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0; }

std::size_t payloadSize(uint32_t id) {
    switch (id) {
        case CXR_INFO_ACCESS_TYPE:
            return 1;
        case CXR_INFO_REGISTERS:
            return sizeof(cxr_WIN32info_t);
        case CXR_INFO_CODE_BYTES:
            return 16;
        default:
            return 0;
    }
}

// The first field in which two records differ as far as the stream can
// carry them, or "".
std::string recordDifference(const cxr_t &a, const cxr_t &b) {
    if (a.retcode != b.retcode) return "retcode";
    if (a.assertln != b.assertln) return "assertln";
    // The short form carries the file only together with a line.
    if (a.assertln != 0 && !sameText(a.assertfile, b.assertfile)) return "assertfile";
    if (a.retcode == CXR_CODE_HANDLER_FAULT) return "";

    if (a.retflag != b.retflag || a.retaddr != b.retaddr) return "retflag or retaddr";
    if (a.assertln != 0 && !sameText(a.asserttxt, b.asserttxt)) return "asserttxt";
    if (a.nstk != b.nstk || (a.stk == nullptr) != (b.stk == nullptr)) return "nstk";
    for (uint32_t i = 0; i < a.nstk; ++i) {
        if (a.stk[i].mod_index != b.stk[i].mod_index || a.stk[i].offset_addr != b.stk[i].offset_addr)
            return "stack entry " + std::to_string(i);
    }
    if (a.nmod != b.nmod || (a.mod == nullptr) != (b.mod == nullptr)) return "nmod";
    for (uint32_t i = 0; i < a.nmod; ++i) {
        if (a.mod[i].crc != b.mod[i].crc || !sameText(a.mod[i].name, b.mod[i].name))
            return "module " + std::to_string(i);
    }
    if (!sameText(a.systemDesc, b.systemDesc)) return "systemDesc";
    if (std::memcmp(&a.app, &b.app, sizeof a.app) != 0) return "app";
    if (a.ninfo != b.ninfo || (a.info == nullptr) != (b.info == nullptr)) return "ninfo";
    for (uint32_t i = 0; i < a.ninfo; ++i) {
        const cxr_info_t &x = a.info[i];
        const cxr_info_t &y = b.info[i];
        const std::string where = "info item " + std::to_string(i);
        if (x.id != y.id) return where + " id";
        if (x.id == CXR_INFO_COMMENT) {
            if (!sameText(static_cast<const char *>(x.data), static_cast<const char *>(y.data)))
                return where + " comment";
            continue;
        }
        if ((x.data == nullptr) != (y.data == nullptr)) return where + " payload presence";
        if (x.data != nullptr && std::memcmp(x.data, y.data, payloadSize(x.id)) != 0) return where + " payload";
    }
    return "";
}

using Record = cxr::OwnedRecord;

bool isDecodeResult(dp_result_t rc) {
    return rc == RESULT_OK || rc == RESULT_NO_MEMORY || rc == RESULT_TRUNCATED || rc == RESULT_FAILED;
}

// ---- maps -------------------------------------------------------------------

using Func = std::pair<uint32_t, std::string>;

// The list of a map, checked for its invariants: start addresses never
// increase along the list, and lastfunc is its final entry.
std::string listOf(const cxr_map_t &map, std::vector<Func> &out) {
    out.clear();
    if ((map.firstfunc == nullptr) != (map.lastfunc == nullptr)) return "firstfunc/lastfunc mismatch";
    const cxr_map_func_t *last = nullptr;
    for (const cxr_map_func_t *f = map.firstfunc; f != nullptr; f = f->next) {
        if (last != nullptr && f->start_addr > last->start_addr) return "list not in descending order";
        out.emplace_back(f->start_addr, f->name != nullptr ? f->name : "");
        last = f;
    }
    if (last != map.lastfunc) return "lastfunc is not the end of the list";
    return "";
}

// A catalog created from a file and destroyed (writing cache files) at
// the end of its scope.
struct Catalog {
    cxr_mapcat_t cat{};
    dp_result_t rc;
    explicit Catalog(const std::string &path) { rc = cxr_mapcat_Create(&cat, path.c_str()); }
    ~Catalog() { cxr_mapcat_Destroy(&cat); }
    Catalog(const Catalog &) = delete;
    Catalog &operator=(const Catalog &) = delete;

    // Looks up the map of checksum 1 and takes its list.
    std::string load(int &index, std::vector<Func> &list) {
        const cxr_modfile_t mod{1, nullptr};
        list.clear();
        index = cxr_map_Find(&cat, &mod);
        if (index < 0) return "";
        if (static_cast<uint32_t>(index) >= cat.nmap) return "lookup index out of range";
        return listOf(cat.map[index], list);
    }
};

// The catalog used by the map checks: checksum 1 is m.map beside it.
constexpr char kCatalogText[] = "1 m.map\n";

// A small linker map in the layout the reader takes.
constexpr char kSmallMap[] =
    " Preferred load address is 00400000\n"
    "\n"
    "  Address         Symbol                     Rva+Base       Object\n"
    "\n"
    " 0001:00000000       main                       00401000 f   main.obj\n"
    " 0001:00000200       Loop                       00401200 f   loop.obj\n";

const std::vector<Func> kSmallMapList{{0x1200, "Loop"}, {0x1000, "main"}};

std::vector<Func> sorted(std::vector<Func> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// How the cache file reader takes a file, worked out from the format: the
// entries, and whether the file is valid. An entry is taken only when at
// least one byte follows it, and only when that fits a 4096-byte chunk.
bool modelCache(const Bytes &file, std::vector<Func> &entries) {
    entries.clear();
    if (file.size() < 6 || le16(file.data()) != CXR_MAP_TAG) return false;
    std::size_t pos = 6;
    while (file.size() - pos >= 7) {
        const std::size_t n = le16(file.data() + pos + 4);
        if (6 + n >= file.size() - pos || 6 + n + 1 > 4096) break;
        const char *name = reinterpret_cast<const char *>(file.data() + pos + 6);
        entries.emplace_back(le32(file.data() + pos), std::string(name, strnlen(name, n)));
        pos += 6 + n;
    }
    return file.size() - pos >= 2 && le16(file.data() + pos) == CXR_MAP_TAG;
}

// ---- reports ---------------------------------------------------------------

// The report of a record: the whole text, and the same text cut to a
// small buffer, must agree with the length the call gives back.
std::string checkReport(const cxr_t &rec) {
    std::vector<char> big(1 << 17);
    unsigned len = static_cast<unsigned>(big.size());
    const int total = cxr_toString(&rec, big.data(), &len);
    if (total <= 0) return "report result " + std::to_string(total);
    const std::size_t whole = std::strlen(big.data());
    if (len != whole + 1 || static_cast<std::size_t>(total) != whole + 1)
        return "report length does not match its text";
    char small[40];
    std::memset(small, 'x', sizeof small);
    unsigned slen = 17;
    if (cxr_toString(&rec, small, &slen) != total || slen != std::min<unsigned>(17, len) ||
        std::memcmp(small, big.data(), slen - 1) != 0 || small[slen - 1] != '\0' || small[slen] != 'x')
        return "report cut to a small buffer differs";
    return "";
}

// Module checksum of the example game's map, which symbolization below
// resolves against.
constexpr uint32_t kMappedCrc = 0x1A2B3C4Du;

// A catalog holding one loaded map for kMappedCrc, made once per process.
cxr_mapcat_t *symbolCatalog() {
    static cxr_mapcat_t cat{};
    static bool made = false;
    if (!made) {
        made = true;
        Scratch &s = Scratch::get();
        s.fresh();
        writeText(s.file("sym.txt"), "1a2b3c4d sym.map\n");
        writeText(s.file("sym.map"), kSmallMap);
        if (cxr_mapcat_Create(&cat, s.file("sym.txt").c_str()) != RESULT_OK) std::abort();
        const cxr_modfile_t mod{kMappedCrc, nullptr};
        if (cxr_map_Find(&cat, &mod) != 0) std::abort();
        std::atexit([] { cxr_mapcat_Destroy(&cat); });
    }
    return &cat;
}
}  // namespace

// ---- the record stream ------------------------------------------------------

std::string checkRecordStream(const uint8_t *data, std::size_t size) {
    cxr_buf_t in{};
    // Inputs longer than the buffer stand for a buflen beyond it.
    in.buflen = static_cast<uint32_t>(std::min<std::size_t>(size, 0xFFFFFFFFu));
    std::memcpy(in.buf, data, std::min<std::size_t>(size, CXR_BUF_MAX));

    Record first(in);
    if (!isDecodeResult(first.rc)) return describe("decode result", RESULT_FAILED, first.rc);
    if (size > CXR_BUF_MAX && first.rc != RESULT_FAILED) return "a buflen over 512 was not refused";

    char sig[16];
    std::memset(sig, 'x', sizeof sig);
    cxr_signature_toString(cxr_getSignature(&first.cxr), sig);
    if (std::strlen(sig) != 9 || sig[4] != '-') return "signature text is not XXXX-XXXX";

    if (first.rc != RESULT_OK && first.rc != RESULT_TRUNCATED) return "";

    // Analysis programs report and symbolize what decoded.
    std::string err = checkReport(first.cxr);
    if (!err.empty()) return err;
    const dp_result_t sym = cxr_getAllInfo(&first.cxr, symbolCatalog());
    if (sym != RESULT_OK && sym != RESULT_NOT_AVAILABLE) return describe("symbolization", 0, sym);
    if (sym == RESULT_OK) {
        if (first.cxr.modfunc == nullptr) return "symbolization left no modfunc";
        for (uint32_t i = 0; i < first.cxr.nstk; ++i)
            if (first.cxr.modfunc[i].name == nullptr || first.cxr.modfunc[i].mappath == nullptr)
                return "symbolization left an entry without texts";
        err = checkReport(first.cxr);
        if (!err.empty()) return "symbolized " + err;
    }

    // Records that decoded, cut or not, are what the splitter files and
    // what analysis programs re-encode.
    cxr_buf_t out;
    std::memset(&out, 0xA5, sizeof out);
    const dp_result_t enc = cxr_writeOutputStream(&first.cxr, &out);
    if (enc != RESULT_OK && enc != RESULT_TRUNCATED) return describe("encode result", 0, enc);
    if (out.buflen > CXR_BUF_MAX) return "encoder set buflen over 512";
    Record second(out);
    if (!isDecodeResult(second.rc)) return describe("second decode result", 0, second.rc);
    if (first.rc != RESULT_OK) return "";

    // Decoded without loss: the re-encoding decodes to the same record, and
    // encoding that record again gives the same bytes.
    if (second.rc != RESULT_OK) return describe("re-encoded record decodes with", 0, second.rc);
    const std::string diff = recordDifference(first.cxr, second.cxr);
    if (!diff.empty()) return "re-encoded record differs in " + diff;
    cxr_buf_t again{};
    cxr_writeOutputStream(&second.cxr, &again);
    if (again.buflen != out.buflen || std::memcmp(again.buf, out.buf, out.buflen) != 0)
        return "encoding is not stable across a decode";
    return "";
}

// ---- the crash log reader ------------------------------------------------

std::string checkLogReader(const uint8_t *data, std::size_t size) {
    // Two signed offsets to seek to, then the log's bytes.
    Params p{data, size};
    const long seeks[2] = {static_cast<int32_t>(p.u32()), static_cast<int32_t>(p.u32())};
    const Bytes log(p.data, p.data + p.size);
    const LogModel model = modelLog(log);

    const std::string path = Scratch::get().fresh() + "/in.log";
    writeBytes(path, log.data(), log.size());

    cxrlog_t h;
    if (cxrlog_Create(path.c_str(), &h) != RESULT_OK) return "cxrlog_Create failed";
    if (cxrlog_getfsize(&h) != static_cast<long>(log.size()))
        return describe("getfsize", static_cast<long>(log.size()), cxrlog_getfsize(&h));

    // Every frame in order, then the end the model predicts.
    cxr_buf_t buf;
    uint32_t ninst = 0;
    for (std::size_t i = 0;; ++i) {
        const dp_result_t rc = cxrlog_readExceptionRecord(&h, &buf, &ninst);
        if (i == model.frames.size()) {
            cxrlog_close(&h);
            if (rc != model.end) return describe("result at the end of the frames", model.end, rc);
            break;
        }
        if (rc != RESULT_OK) {
            cxrlog_close(&h);
            return describe("frame read", static_cast<long>(i), rc);
        }
        if (Frame{ninst, Bytes(buf.buf, buf.buf + buf.buflen)} != model.frames[i]) {
            cxrlog_close(&h);
            return "frame " + std::to_string(i) + " differs";
        }
        const long at = cxrlog_tell(&h);
        const std::size_t next = i + 1 < model.offsets.size() ? model.offsets[i + 1] : model.stop;
        if (at != static_cast<long>(next)) {
            cxrlog_close(&h);
            return describe("position after a frame", static_cast<long>(next), at);
        }
    }

    // The frames packed in memory unpack the same way.
    std::size_t off = 0;
    for (const Frame &f : model.frames) {
        const int used = cxrlog_readfrombuf(&buf, &ninst, log.data() + off,
                                            static_cast<int>(std::min<std::size_t>(log.size() - off, 1 << 30)));
        if (used != static_cast<int>(CXRLOG_HEADER_SIZE + f.payload.size()) ||
            Frame{ninst, Bytes(buf.buf, buf.buf + buf.buflen)} != f)
            return "readfrombuf differs from the file reader";
        off += static_cast<std::size_t>(used);
    }
    if (off < log.size() &&
        cxrlog_readfrombuf(&buf, &ninst, log.data() + off,
                           static_cast<int>(std::min<std::size_t>(log.size() - off, 1 << 30))) != -1)
        return "readfrombuf took bytes the file reader stopped at";

    // Seeks, on a closed handle and on one that read its first frame.
    for (long target : seeks) {
        for (bool afterFirst : {false, true}) {
            if (afterFirst && model.frames.empty()) continue;
            cxrlog_Create(path.c_str(), &h);
            long old = 0;
            if (afterFirst) {
                cxrlog_readExceptionRecord(&h, &buf, &ninst);
                old = cxrlog_tell(&h);
            }
            const dp_result_t rc = cxrlog_seek(&h, target);
            Frame expected;
            dp_result_t want;
            if (target < 0)
                want = RESULT_INVALID;
            else
                want = frameAt(log, static_cast<std::size_t>(target), expected);
            // A frame header followed by too few payload bytes is still a
            // valid header for the seek.
            if (want == RESULT_NOT_AVAILABLE && target >= 0 &&
                log.size() - std::min(log.size(), static_cast<std::size_t>(target)) >= CXRLOG_HEADER_SIZE)
                want = RESULT_OK;
            if (rc != want) {
                cxrlog_close(&h);
                return describe("seek result", want, rc);
            }
            // After a refused seek the stream is back where it stood (or
            // closed, which reads from byte 0); after a good one at target.
            const long from = rc == RESULT_OK ? target : (rc == RESULT_NOT_AVAILABLE ? -1 : old);
            if (from >= 0) {
                const dp_result_t r2 = cxrlog_readExceptionRecord(&h, &buf, &ninst);
                const dp_result_t w2 = frameAt(log, static_cast<std::size_t>(from), expected);
                if (r2 != (w2 == RESULT_FAILED ? RESULT_FAILED : w2) ||
                    (r2 == RESULT_OK && Frame{ninst, Bytes(buf.buf, buf.buf + buf.buflen)} != expected)) {
                    cxrlog_close(&h);
                    return "read after a seek to " + std::to_string(target) + " is not the frame at " +
                           std::to_string(from);
                }
            }
            cxrlog_close(&h);
        }
    }
    return "";
}

// ---- the folding writer ----------------------------------------------------

namespace {

// The log after a folding write of f with limit fmax, worked out from the
// frame format: the count of the first equal frame is raised in place; a
// log over the limit or with a bad frame before the match starts again;
// otherwise the frame follows the last complete one. folded tells whether
// the count was raised in place, which leaves whatever lies behind the
// frame as it was.
Bytes modelFoldingWrite(const Bytes &log, const Frame &f, unsigned long fmax, bool &folded) {
    folded = false;
    if (log.size() > fmax) return frameBytes(f);
    const LogModel m = modelLog(log);
    for (std::size_t i = 0; i < m.frames.size(); ++i) {
        if (m.frames[i].payload == f.payload) {
            Bytes out = log;
            const uint32_t count = m.frames[i].ninst + f.ninst;
            for (int b = 0; b < 4; ++b) out[m.offsets[i] + 4 + b] = static_cast<uint8_t>(count >> (8 * b));
            folded = true;
            return out;
        }
    }
    if (m.end == RESULT_FAILED) return frameBytes(f);
    Bytes out(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(m.stop));
    const Bytes fb = frameBytes(f);
    out.insert(out.end(), fb.begin(), fb.end());
    return out;
}

// The log file against its expected bytes; a log that got a new frame
// must read through to its end.
std::string compareLog(const std::string &path, const Bytes &expected, bool mustReadThrough) {
    const Bytes after = readBytes(path);
    const LogModel m = modelLog(after);
    if (mustReadThrough && (m.end != RESULT_NOT_AVAILABLE || m.stop != after.size()))
        return "the log does not read through to its end after a write";
    if (after != expected) return "the log is not what the write should make of it";
    return "";
}

}  // namespace

std::string checkFoldingWriter(const uint8_t *data, std::size_t size) {
    // Count to add, size limit, which record, which operations; then the log.
    Params p{data, size};
    const uint32_t ninst = p.u32();
    const uint16_t limit = p.u16();
    const uint8_t choice = p.u8();
    const uint8_t ops = p.u8();
    const Bytes log(p.data, p.data + p.size);
    const unsigned long fmax =
        limit == 0xFFFF ? std::numeric_limits<unsigned long>::max() : static_cast<unsigned long>(limit) * 4;

    // The record: a frame of the log itself (so that it folds), or a
    // piece of the input.
    const LogModel before = modelLog(log);
    Frame rec{ninst, {}};
    if (!before.frames.empty() && choice < 0x80)
        rec.payload = before.frames[choice % before.frames.size()].payload;
    else
        rec.payload.assign(log.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(log.size(), choice % 64)),
                           log.end());
    const cxr_buf_t buf = bufOf(rec.payload);

    const std::string path = Scratch::get().fresh() + "/fold.log";
    if (!(ops & 4)) writeBytes(path, log.data(), log.size());  // else: no log yet
    Bytes expected = (ops & 4) ? Bytes{} : log;

    cxrlog_t h;
    cxrlog_Create(path.c_str(), &h);
    const int writes = 1 + (ops & 1);
    std::string err;
    for (int w = 0; w < writes && err.empty(); ++w) {
        const dp_result_t rc = cxrlog_writeExceptionRecord(&h, &buf, ninst, fmax);
        if (rc != RESULT_OK) {
            err = describe("folding write", RESULT_OK, rc);
            break;
        }
        bool folded = false;
        expected = modelFoldingWrite(expected, rec, fmax, folded);
        err = compareLog(path, expected, !folded);
        if (err.empty() && w == 0 && (ops & 2)) {
            // Frames packed in memory go to the end of the log, also right
            // behind a frame that was rewritten in place.
            Bytes packed(CXRLOG_HEADER_SIZE + CXR_BUF_MAX);
            const int n = cxrlog_writetobuf(&buf, 1, packed.data(), static_cast<int>(packed.size()));
            const bool fits = n >= 0 && static_cast<unsigned long>(n) <= fmax;
            const dp_result_t arc =
                cxrlog_appendMultExceptionRecords(&h, packed.data(), static_cast<uint32_t>(n), fmax);
            if (n < 0 || arc != (fits ? RESULT_OK : RESULT_INVALID)) {
                err = "multi-frame append failed";
                break;
            }
            if (fits) expected.insert(expected.end(), packed.begin(), packed.begin() + n);
            err = compareLog(path, expected, false);
        }
    }
    cxrlog_close(&h);
    return err;
}

// ---- maps and catalogs ------------------------------------------------------

namespace {

// Loads checksum 1 through a catalog on cat.txt in the scratch directory
// and checks the lookup and the list. inspect, when given, runs before the
// catalog is destroyed (which writes the cache file of a map parsed from
// text).
std::string loadThroughCatalog(std::vector<Func> &list, const std::function<std::string()> &inspect = {}) {
    Catalog cat(Scratch::get().file("cat.txt"));
    if (cat.rc != RESULT_OK) return describe("catalog", RESULT_OK, cat.rc);
    int index = -1;
    std::string err = cat.load(index, list);
    if (err.empty() && index != 0) err = describe("lookup", 0, index);
    if (err.empty() && inspect) err = inspect();
    return err;
}

// With the text map gone, a lookup must give the same list back from the
// cache file; an empty list has none unless cacheWhenEmpty.
std::string reloadFromCache(const std::vector<Func> &list, bool cacheWhenEmpty) {
    std::remove(Scratch::get().file("m.map").c_str());
    Catalog again(Scratch::get().file("cat.txt"));
    int index = -1;
    std::vector<Func> reread;
    std::string err = again.load(index, reread);
    if (!err.empty()) return err;
    const bool noCache = list.empty() && !cacheWhenEmpty;
    if (noCache ? index != -1 : (index != 0 || sorted(reread) != sorted(list)))
        return "the cache file does not give back the list";
    return "";
}

}  // namespace

std::string checkMapCache(const uint8_t *data, std::size_t size) {
    Scratch &s = Scratch::get();
    s.fresh();
    const std::string alg = s.file("m.alg");
    writeText(s.file("cat.txt"), kCatalogText);
    writeText(s.file("m.map"), kSmallMap);
    writeBytes(alg, data, size);

    std::vector<Func> model;
    const bool valid = modelCache(Bytes(data, data + size), model);
    std::vector<Func> list;
    std::string err = loadThroughCatalog(list, [&]() -> std::string {
        if (valid) {
            if (sorted(list) != sorted(model)) return "cache entries differ from the file";
            if (readBytes(alg) != Bytes(data, data + size)) return "a valid cache file was changed";
        } else {
            if (exists(alg)) return "a cache file that is not valid was kept";
            if (list != kSmallMapList) return "the text map was not read after a bad cache file";
        }
        return "";
    });
    // A valid cache file with no function still loads.
    return err.empty() ? reloadFromCache(list, true) : err;
}

std::string checkLinkerMap(const uint8_t *data, std::size_t size) {
    Scratch &s = Scratch::get();
    s.fresh();
    writeText(s.file("cat.txt"), kCatalogText);
    writeBytes(s.file("m.map"), data, size);

    std::vector<Func> list;
    std::string err = loadThroughCatalog(list, [&]() -> std::string {
        for (const Func &f : list) {
            if (f.second.empty() || f.second.find_first_of(" \t\n\r\f\v") != std::string::npos)
                return "a function name is empty or holds white space";
        }
        return "";
    });
    return err.empty() ? reloadFromCache(list, false) : err;
}

std::string checkCatalog(const uint8_t *data, std::size_t size) {
    Scratch &s = Scratch::get();
    const std::string dir = s.fresh();
    writeBytes(s.file("cat.txt"), data, size);
    writeText(s.file("m.map"), kSmallMap);

    Catalog cat(s.file("cat.txt"));
    if (cat.rc != RESULT_OK) return describe("catalog", RESULT_OK, cat.rc);
    if (cat.cat.map == nullptr) return "a created catalog has no array";
    for (uint32_t i = 0; i < cat.cat.nmap; ++i) {
        const cxr_map_t &m = cat.cat.map[i];
        if (m.path == nullptr || m.reldir == nullptr) return "a map without path or reldir";
        const std::string path = m.path;
        if (path.size() > 254 || path.compare(0, dir.size() + 1, dir + "/") != 0)
            return "a map path outside the catalog's directory or too long";
        if (m.firstfunc != nullptr) return "a map loaded before any lookup";
    }
    // Look up every checksum whose first map stays inside the scratch
    // directory (the catalog joins paths as given, ".." included).
    for (uint32_t i = 0; i < cat.cat.nmap; ++i) {
        const cxr_modfile_t mod{cat.cat.map[i].crc, nullptr};
        uint32_t first = 0;
        while (cat.cat.map[first].crc != mod.crc) ++first;
        if (first != i || std::strstr(cat.cat.map[i].path, "..") != nullptr) continue;
        const int index = cxr_map_Find(&cat.cat, &mod);
        if (index != -1 && index != static_cast<int>(i)) return describe("lookup", i, index);
        if (index == static_cast<int>(i)) {
            std::vector<Func> list;
            std::string err = listOf(cat.cat.map[i], list);
            if (!err.empty()) return err;
        }
    }
    return "";
}

// ---- the system description ---------------------------------------------------

// The parser's texts (description, comment, names) hold at most this many
// characters; longer ones are cut.
constexpr std::size_t kSysTextMax = 4095;

std::string checkSystemDescription(const uint8_t *data, std::size_t size) {
    const std::string desc(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));

    char *comment = reinterpret_cast<char *>(1);
    char *formatted = parseSystemInfo(desc.c_str(), &comment);
    std::string err;
    const std::size_t sep = desc.find("@@##");
    if (formatted == nullptr)
        err = "no formatted description";
    else if (std::strlen(formatted) > kSysTextMax ||
             (std::strlen(formatted) < kSysTextMax && formatted[std::strlen(formatted) - 1] != '\n'))
        err = "formatted description is over its limit or does not end its last line";
    else if (sep == std::string::npos
                 ? comment != nullptr
                 : (comment == nullptr || std::string(comment) != desc.substr(0, std::min(sep, kSysTextMax))))
        err = "caller comment is not the text before @@##";
    std::free(formatted);
    std::free(comment);
    if (!err.empty()) return err;

    // The same text inside a record, through the report.
    cxr_t rec{};
    rec.retcode = CXR_CODE_ACCESS_VIOLATION;
    rec.systemDesc = const_cast<char *>(desc.c_str());
    rec.app = cxr_appParam_t{3, 1, 0, 1, 2};
    return checkReport(rec);
}

// ---- the splitter's dat file and command line ----------------------------------

std::string checkDatText(const uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    long l = 0, o = 0;
    const bool ok = cxr::split::parseDat(text, l, o);

    // The format is read as the scanf family reads it.
    const std::string copy(text);
    long sl = 0, so = 0;
    const bool sok = std::sscanf(copy.c_str(), "l:%ld o:%ld", &sl, &so) == 2;
    if (ok != sok || (ok && (l != sl || o != so))) return "dat text not read as sscanf reads it";

    if (ok) {
        long l2 = 0, o2 = 0;
        if (!cxr::split::parseDat(cxr::split::formatDat(l, o), l2, o2) || l2 != l || o2 != o)
            return "dat text does not read back what was written";
    }
    return "";
}

std::string checkJournalText(const uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    cxr::split::Journal journal;
    std::string why;
    if (!cxr::split::parseJournal(text, journal, why)) {
        if (why.empty()) return "a journal refused without a reason";
        return "";
    }
    if (size > cxr::split::kJournalMaxBytes) return "a journal over the size bound read";
    if (journal.logs.empty() || journal.logs.size() > cxr::split::kJournalMaxLogs)
        return "a journal's entries out of bounds";
    long l = 0, o = 0;
    if (!cxr::split::parseDat(journal.end, l, o) || l < 0 || o < 0) return "a journal's end is no dat text";
    for (const cxr::split::JournalEntry &e : journal.logs) {
        // Only the tree's own layout: no "..", no absolute path, nothing
        // but the four parts, spelled as the tree spells them.
        const std::optional<cxr::tree::BucketPlace> place = cxr::tree::parseLogPath(e.log);
        if (!place || cxr::tree::logPath(*place) != e.log) return "a journal names a path outside the tree's layout";
        if (e.length < 0 && e.length != cxr::split::JournalEntry::kNew) return "a journal's length is negative";
    }
    // A strict reader takes only what the writer writes.
    if (cxr::split::formatJournal(journal) != text) return "a journal does not write back as it was read";
    return "";
}

std::string checkStatesText(const uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<cxr::split::LogState> logs;
    std::string why;
    if (!cxr::split::parseLogStates(text, logs, why)) return why.empty() ? "states refused without a reason" : "";
    if (size > cxr::split::kLogStatesMaxBytes) return "states over the size bound read";
    if (logs.size() > cxr::split::kMaxLogs) return "more logs than the bound read";
    for (const cxr::split::LogState &l : logs) {
        if (l.length < 0 || l.offset < 0) return "a negative length or offset read";
        if (l.marks.size() > cxr::split::kMaxMarks) return "more marks than the bound read";
        long at = 0;
        for (const cxr::split::Mark &m : l.marks) {
            if (m.at <= at || m.at > l.offset) return "marks out of order or past the offset read";
            at = m.at;
        }
        if (!l.marks.empty() && at != l.offset) return "the last mark is not at the offset";
    }
    if (cxr::split::formatLogStates(logs) != text) return "states do not write back as they were read";
    return "";
}

std::string checkArguments(const uint8_t *data, std::size_t size) {
    std::vector<std::string> args{"cxrsplit"};
    const char *p = reinterpret_cast<const char *>(data);
    const char *end = p + size;
    while (p < end && args.size() < 64) {
        const char *nul = static_cast<const char *>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
        const char *stop = nul != nullptr ? nul : end;
        args.emplace_back(p, stop);
        p = stop + 1;
    }
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    cxr::tool::Options opts;
    const cxr::tool::ScanResult r = cxr::tool::scanArguments(static_cast<int>(args.size()), argv.data(), opts);
    if (!r.ok) return "";
    if (opts.logPath.empty() || opts.crashPath.empty()) return "accepted without log or directory";
    if (opts.logPath.size() > cxr::split::kPathMax || opts.crashPath.size() > cxr::split::kPathMax ||
        cxr::split::datPath(opts.crashPath).size() > cxr::split::kPathMax)
        return "accepted a path over 254 characters";
    // The log is an argument that does not begin with '-'; the directory
    // follows a -c option.
    bool logFound = false, dirFound = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == opts.logPath && args[i][0] != '-') logFound = true;
        if (args[i] == opts.crashPath && args[i - 1].size() >= 2 && args[i - 1][0] == '-' && args[i - 1][1] == 'c')
            dirFound = true;
    }
    if (!logFound || !dirFound) return "accepted paths that are not on the command line";
    // The wait is in its range, and the default unless --wait was given.
    if (opts.waitSeconds < 0 || opts.waitSeconds > cxr::cli::kWaitSecondsMax) return "accepted a wait out of range";
    if (std::find(args.begin(), args.end(), "--wait") == args.end() &&
        opts.waitSeconds != cxr::tool::kDefaultWaitSeconds)
        return "a wait without --wait";
    return "";
}

// ---- the dump tool's readers -----------------------------------------------------

std::string checkDumpFrames(const uint8_t *data, std::size_t size) {
    const Bytes log(data, data + size);
    const LogModel model = modelLog(log);
    const std::string path = Scratch::get().fresh() + "/dump.log";
    writeBytes(path, data, size);

    // What follows the last whole frame, as the model sees it.
    const cxr::Step last = model.end == RESULT_FAILED ? cxr::Step::BadHeader
                           : model.stop == log.size() ? cxr::Step::End
                                                      : cxr::Step::CutShort;
    const auto readsAsModelled = [&](cxr::FrameReader &reader) -> std::string {
        cxr::Frame frame;
        for (std::size_t i = 0;; ++i) {
            const cxr::Step step = reader.next(frame);
            if (i == model.frames.size()) {
                if (step != last || frame.offset != static_cast<long>(model.stop))
                    return "the dump readers end differently from the frame format";
                return "";
            }
            if (step != cxr::Step::Frame || frame.offset != static_cast<long>(model.offsets[i]) ||
                Frame{frame.ninst, Bytes(frame.buf.buf, frame.buf.buf + frame.buf.buflen)} != model.frames[i])
                return "frame " + std::to_string(i) + " differs in a dump reader";
        }
    };

    std::string why;
    const std::unique_ptr<cxr::FrameReader> file = cxr::openLogFile(path, why);
    if (file == nullptr) return "log file did not open: " + why;
    if (std::string fault = readsAsModelled(*file); !fault.empty()) return fault;
    cxr::FrameReader bytes = cxr::FrameReader::ofBytes({reinterpret_cast<const char *>(data), size});
    if (std::string fault = readsAsModelled(bytes); !fault.empty()) return fault;
    // The file again through the smallest buffer, so that frames cross its end.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "log file did not open: " + std::string(std::strerror(errno));
    cxr::FrameReader narrow = cxr::FrameReader::ofFile(fd, 0, static_cast<int64_t>(size), 1);
    const std::string fault = readsAsModelled(narrow);
    close(fd);
    if (!fault.empty()) return fault;

    // Every record that decodes gives one line of JSON that parses.
    for (std::size_t i = 0; i < model.frames.size(); ++i) {
        Record rec(bufOf(model.frames[i].payload));
        if (rec.rc != RESULT_OK && rec.rc != RESULT_TRUNCATED) continue;
        char sig[10];
        cxr_signature_toString(cxr_getSignature(&rec.cxr), sig);
        const cxr::tool::RecordOrigin origin{"-", static_cast<long>(model.offsets[i]), model.frames[i].ninst, sig,
                                             rec.rc == RESULT_TRUNCATED};
        const std::string line = cxr::tool::jsonLine(cxr::tool::recordJson(rec.cxr, origin));
        if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1 || !nlohmann::json::accept(line))
            return "a record's JSON line is not one line of valid JSON";
    }
    return "";
}

// ---- the collector's configuration ---------------------------------------

std::string checkCollectConfig(const uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const long lineCount = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
    cxr::collect::Config config;
    try {
        config = cxr::collect::parseConfig(text, "f.conf");
    } catch (const cxr::collect::ConfigError &e) {
        const std::string what = e.what();
        char *end = nullptr;
        const long line = what.rfind("f.conf:", 0) == 0 ? std::strtol(what.c_str() + 7, &end, 10) : 0;
        if (end == nullptr || std::strncmp(end, ": ", 2) != 0 || line < 1 || line > lineCount)
            return "an error does not name the file and a line of the input";
        return "";
    }
    std::string again;
    int previous = 0;
    for (const auto &job : config.jobs) {
        if (job.line <= previous || job.line > lineCount) return "a job's line is out of order or out of the input";
        previous = job.line;
        if (job.crashDir.empty() || job.log.empty()) return "a job without a crash directory or a log";
        if (job.logLine <= job.line || job.logLine > lineCount) return "a job's log is not named in its section";
        again += "[" + job.crashDir + "]\nlog = " + job.log + "\n";
        const std::pair<const char *, const std::string *> keys[] = {{"db", &job.db},
                                                                     {"source", &job.source},
                                                                     {"catalog", &job.catalog},
                                                                     {"rules", &job.rules},
                                                                     {"usage", &job.usage}};
        for (const auto &[key, value] : keys)
            if (!value->empty()) again += std::string(key) + " = " + *value + "\n";
        if (!job.usage.empty() && !job.usageCommand.empty()) return "a job with both a usage file and command";
        if (!job.usageCommand.empty()) {
            // Each word in double quotes, its quotes and backslashes escaped.
            again += "usage-command =";
            for (const std::string &word : job.usageCommand) {
                again += " \"";
                for (const char c : word) {
                    if (c == '"' || c == '\\') again += '\\';
                    again += c;
                }
                again += '"';
            }
            again += "\n";
        }
    }
    try {
        const auto back = cxr::collect::parseConfig(again, "f.conf");
        if (back.jobs.size() != config.jobs.size()) return "a configuration written out reads back other jobs";
        for (std::size_t i = 0; i < back.jobs.size(); ++i) {
            const auto &a = config.jobs[i];
            const auto &b = back.jobs[i];
            if (a.crashDir != b.crashDir || a.log != b.log || a.db != b.db || a.source != b.source ||
                a.catalog != b.catalog || a.rules != b.rules || a.usage != b.usage || a.usageCommand != b.usageCommand)
                return "a configuration written out reads back other jobs";
        }
    } catch (const cxr::collect::ConfigError &e) {
        return std::string("a configuration written out does not read back: ") + e.what();
    }
    return "";
}

// ---- the names file ------------------------------------------------------

std::string checkNamesFile(const uint8_t *data, std::size_t size) {
    using cxr::names::IdNames;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const long lineCount = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
    IdNames names;
    try {
        names = IdNames::parse(text, "f");
    } catch (const cxr::names::NamesError &e) {
        const std::string what = e.what();
        if (what.rfind("f: longer than ", 0) == 0)
            return size > cxr::names::kMaxNamesBytes ? "" : "a short file refused as too long";
        char *end = nullptr;
        const long line = what.rfind("f:", 0) == 0 ? std::strtol(what.c_str() + 2, &end, 10) : 0;
        if (end == nullptr || std::strncmp(end, ": ", 2) != 0 || line < 1 || line > lineCount)
            return "an error does not name the file and a line of the input";
        return "";
    }
    // Every id the input names, written out again, reads back the same.
    std::string again;
    for (const auto &[key, name] : names.entries()) {
        const auto [kind, id] = key;
        if (id > 65535) return "an id past 16 bits";
        if (name.empty() || name.find('\n') != std::string::npos || name.find('\0') != std::string::npos)
            return "a name that is empty or not one line";
        const std::string *found = names.find(kind, id);
        if (found == nullptr || *found != name) return "a name its id does not find";
        again += std::string(cxr::names::kindWord(kind)) + " " + std::to_string(id) + " " + name + "\n";
    }
    try {
        if (IdNames::parse(again, "f").entries() != names.entries()) return "names written out read back other names";
    } catch (const cxr::names::NamesError &e) {
        return std::string("names written out do not read back: ") + e.what();
    }
    return "";
}

const std::vector<Target> &targets() {
    static const std::vector<Target> all{
        {"record_stream", checkRecordStream},
        {"log_reader", checkLogReader},
        {"folding_writer", checkFoldingWriter},
        {"map_cache", checkMapCache},
        {"linker_map", checkLinkerMap},
        {"catalog", checkCatalog},
        {"dat_text", checkDatText},
        {"journal_text", checkJournalText},
        {"states_text", checkStatesText},
        {"arguments", checkArguments},
        {"system_description", checkSystemDescription},
        {"dump_frames", checkDumpFrames},
        {"collect_config", checkCollectConfig},
        {"names_file", checkNamesFile},
    };
    return all;
}

Check findCheck(const std::string &name) {
    for (const Target &t : targets())
        if (name == t.name) return t.check;
    return nullptr;
}

}  // namespace cxr::fuzz
