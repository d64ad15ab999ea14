/*
 * Provides both sides of a codec test: a builder that assembles a record in malloc memory, a
 * writer that assembles the matching bytes by hand, and a comparison that reports differences
 * through GoogleTest. Builder and writer methods return the object itself so that calls chain.
 * Scalar setters overwrite, while stack, module and info calls append in call order. The sample
 * record and the sample bytes describe the same content independently, so one can be checked
 * against the other.
 */
#include "support/record_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace cxr::test {
namespace {

char *dupOrNull(const char *s) { return s == nullptr ? nullptr : strdup(s); }

// Makes room for one more entry after count existing ones and leaves the new slot uninitialised,
// so callers must fill it. The old pointer is invalid afterwards, hence the result is always
// stored back. Running out of memory ends the test program.
template <typename T>
T *grow(T *array, uint32_t count) {
    void *p = std::realloc(array, (count + 1) * sizeof(T));
    if (p == nullptr) std::abort();
    return static_cast<T *>(p);
}

// Null and the empty string count as different here: "" against null fails the first check, ""
// against "" passes the second. The null case is split off so that null is never streamed into the
// message.
void expectSameText(const char *expected, const char *actual, const std::string &what) {
    if (expected == nullptr || actual == nullptr) {
        EXPECT_EQ(expected == nullptr, actual == nullptr)
            << what << ": expected " << (expected ? expected : "null") << ", got " << (actual ? actual : "null");
    } else {
        EXPECT_STREQ(expected, actual) << what;
    }
}

}  // namespace

// Zeroing gives null pointers and zero counts, which the methods rely on: realloc and free both
// accept null, so first use needs no special case.
RecordBuilder::RecordBuilder() { std::memset(&rec_, 0, sizeof rec_); }
RecordBuilder::~RecordBuilder() { cxr_Destroy(&rec_); }

RecordBuilder &RecordBuilder::code(uint32_t retcode) {
    rec_.retcode = retcode;
    return *this;
}

RecordBuilder &RecordBuilder::flags(uint32_t retflag, uint32_t retaddr) {
    rec_.retflag = retflag;
    rec_.retaddr = retaddr;
    return *this;
}

// Frees the previous texts first, so a second call replaces the assertion instead of leaking it.
// Either text may be null.
RecordBuilder &RecordBuilder::assertion(uint32_t line, const char *file, const char *txt) {
    rec_.assertln = line;
    std::free(rec_.assertfile);
    std::free(rec_.asserttxt);
    rec_.assertfile = dupOrNull(file);
    rec_.asserttxt = dupOrNull(txt);
    return *this;
}

RecordBuilder &RecordBuilder::stack(uint32_t modIndex, uint32_t offset) {
    rec_.stk = grow(rec_.stk, rec_.nstk);
    rec_.stk[rec_.nstk++] = cxr_stack_entry_t{modIndex, offset};
    return *this;
}

RecordBuilder &RecordBuilder::stacks(uint32_t count) {
    // The offset differs for each entry while the module index cycles through 0, 1, 2: entry 4
    // becomes module 1, offset 0x1040. Entries are added after those already present.
    for (uint32_t i = 0; i < count; ++i) stack(i % 3, 0x1000 + 0x10 * i);
    return *this;
}

RecordBuilder &RecordBuilder::module(uint32_t crc, const char *name) {
    rec_.mod = grow(rec_.mod, rec_.nmod);
    rec_.mod[rec_.nmod++] = cxr_modfile_t{crc, dupOrNull(name)};
    return *this;
}

RecordBuilder &RecordBuilder::sysDesc(const char *text) {
    std::free(rec_.systemDesc);
    rec_.systemDesc = dupOrNull(text);
    return *this;
}

RecordBuilder &RecordBuilder::app(uint16_t sessionType, uint16_t platform, uint16_t language, uint16_t major,
                                  uint16_t minor) {
    rec_.app = cxr_appParam_t{sessionType, platform, language, major, minor};
    return *this;
}

// Appends an info entry without payload and hands it back for the caller to attach one. The
// reference points into the array, so it is good only until the next newItem call, which may move
// the array.
cxr_info_t &RecordBuilder::newItem(uint32_t id) {
    rec_.info = grow(rec_.info, rec_.ninfo);
    cxr_info_t &item = rec_.info[rec_.ninfo++];
    item.id = id;
    item.data = nullptr;
    return item;
}

// The payload gets its own malloc block, even for a single byte, because the record owns and
// releases it.
RecordBuilder &RecordBuilder::accessType(unsigned char write) {
    auto *b = static_cast<unsigned char *>(std::malloc(1));
    *b = write;
    newItem(CXR_INFO_ACCESS_TYPE).data = b;
    return *this;
}

RecordBuilder &RecordBuilder::registers(const cxr_WIN32info_t &regs) {
    auto *r = static_cast<cxr_WIN32info_t *>(std::malloc(sizeof regs));
    *r = regs;
    newItem(CXR_INFO_REGISTERS).data = r;
    return *this;
}

RecordBuilder &RecordBuilder::codeBytes(const unsigned char (&bytes)[16]) {
    void *p = std::malloc(16);
    std::memcpy(p, bytes, 16);
    newItem(CXR_INFO_CODE_BYTES).data = p;
    return *this;
}

RecordBuilder &RecordBuilder::comment(const char *text) {
    newItem(CXR_INFO_COMMENT).data = dupOrNull(text);
    return *this;
}

// The payload stays null, which gives a test an entry with an id but no data.
RecordBuilder &RecordBuilder::item(uint32_t id) {
    newItem(id);
    return *this;
}

cxr_WIN32info_t sampleRegisters() {
    cxr_WIN32info_t r;
    // Listing the fields by address lets one loop number them. Values rise from 0x11111111 in eax,
    // through 0x12121212 in ebx, to 0x21212121 in access_addr, so a swapped or skipped field shows
    // up in a comparison.
    uint32_t *fields[] = {&r.eax,   &r.ebx,   &r.ecx,   &r.edx,          &r.esi,        &r.edi,
                          &r.ebp,   &r.eip,   &r.esp,   &r.segCs,        &r.segSs,      &r.segDs,
                          &r.segEs, &r.segFs, &r.segGs, &r.contextFlags, &r.access_addr};
    uint32_t v = 0x11111111;
    for (uint32_t *f : fields) {
        *f = v;
        v += 0x01010101;
    }
    return r;
}

// Must be kept in step with sampleRecordBytes: each value set here appears there in stream order,
// and fields not set here appear as zeros.
void buildSampleRecord(RecordBuilder &b) {
    b.code(CXR_CODE_ACCESS_VIOLATION).flags(0, 0x00401000).stack(1, 0x1000);
    b.module(0x12345678, nullptr).app(3, 1, 0, 2, 5).accessType(1);
}

const std::vector<uint8_t> &sampleRecordBytes() {
    static const std::vector<uint8_t> bytes = {
        0x05, 0x00, 0x00, 0xC0,                                      // retcode
        0x00, 0x00, 0x00, 0x00,                                      // retflag
        0x00, 0x10, 0x40, 0x00,                                      // retaddr
        0x00, 0x00, 0x00, 0x00,                                      // assertln
        0x01, 0x00, 0x00, 0x00,                                      // nstk
        0x01, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,              // stack entry
        0x01, 0x00, 0x00, 0x00,                                      // nmod
        0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00,              // module: crc, no name
        0x00, 0x00, 0x00, 0x00,                                      // systemDesc
        0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x05, 0x00,  // app
        0x01, 0x00, 0x00, 0x00,                                      // ninfo
        0x01, 0x00, 0x00, 0x00, 0x01,                                // item 1: a write
    };
    return bytes;
}

Stream &Stream::u8(uint8_t v) {
    data_.push_back(v);
    return *this;
}

// Low byte first: 0x0102 is written as 02 01.
Stream &Stream::u16(uint16_t v) {
    data_.push_back(static_cast<uint8_t>(v));
    data_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

Stream &Stream::u32(uint32_t v) {
    // Shifts by 0, 8, 16 and 24 bits put the lowest byte first, so 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Stream &Stream::text(const std::string &s) {
    // The length counts the bytes of s with no terminator: "abc" gives 03 00 00 00 61 62 63.
    u32(static_cast<uint32_t>(s.size()));
    data_.insert(data_.end(), s.begin(), s.end());
    return *this;
}

Stream &Stream::bytes(const std::vector<uint8_t> &b) {
    data_.insert(data_.end(), b.begin(), b.end());
    return *this;
}

Stream &Stream::fill(std::size_t n, uint8_t v) {
    data_.insert(data_.end(), n, v);
    return *this;
}

cxr_buf_t Stream::buf() const { return buf(static_cast<uint32_t>(data_.size())); }

// buflen is stored as given and need not match the bytes written, so a test can present a stream
// as cut short or as longer than it is. Bytes after the stream are zero.
cxr_buf_t Stream::buf(uint32_t buflen) const {
    // Reports without returning, since this function must still produce a buffer; the copy below
    // is then limited to CXR_BUF_MAX bytes.
    if (data_.size() > CXR_BUF_MAX) ADD_FAILURE() << "stream longer than a buffer";
    cxr_buf_t b;
    std::memset(&b, 0, sizeof b);
    std::copy_n(data_.begin(), std::min<std::size_t>(data_.size(), CXR_BUF_MAX), b.buf);
    b.buflen = buflen;
    return b;
}

std::vector<uint8_t> bytesOf(const cxr_buf_t &b) {
    // A buflen above CXR_BUF_MAX is cut to that size, so the copy does not follow a bad length.
    const std::size_t n = std::min<std::size_t>(b.buflen, CXR_BUF_MAX);
    return std::vector<uint8_t>(b.buf, b.buf + n);
}

// Differences in plain fields are reported and the comparison goes on. A differing count ends this
// function at once, because the loops index both arrays with the expected count; the calling test
// itself continues.
void expectSameRecord(const cxr_t &e, const cxr_t &a) {
    EXPECT_EQ(e.retcode, a.retcode);
    EXPECT_EQ(e.retflag, a.retflag);
    EXPECT_EQ(e.retaddr, a.retaddr);
    EXPECT_EQ(e.assertln, a.assertln);
    expectSameText(e.assertfile, a.assertfile, "assertfile");
    expectSameText(e.asserttxt, a.asserttxt, "asserttxt");
    ASSERT_EQ(e.nstk, a.nstk);
    EXPECT_EQ(e.stk == nullptr, a.stk == nullptr);
    // The pointer checks keep a one-sided null array, already reported above, from being
    // dereferenced.
    for (uint32_t i = 0; i < e.nstk && e.stk && a.stk; ++i) {
        EXPECT_EQ(e.stk[i].mod_index, a.stk[i].mod_index) << "stack entry " << i;
        EXPECT_EQ(e.stk[i].offset_addr, a.stk[i].offset_addr) << "stack entry " << i;
    }
    ASSERT_EQ(e.nmod, a.nmod);
    EXPECT_EQ(e.mod == nullptr, a.mod == nullptr);
    for (uint32_t i = 0; i < e.nmod && e.mod && a.mod; ++i) {
        EXPECT_EQ(e.mod[i].crc, a.mod[i].crc) << "module " << i;
        expectSameText(e.mod[i].name, a.mod[i].name, "module name " + std::to_string(i));
    }
    expectSameText(e.systemDesc, a.systemDesc, "systemDesc");
    EXPECT_EQ(e.app.sessionType, a.app.sessionType);
    EXPECT_EQ(e.app.platform, a.app.platform);
    EXPECT_EQ(e.app.language, a.app.language);
    EXPECT_EQ(e.app.major_version, a.app.major_version);
    EXPECT_EQ(e.app.minor_version, a.app.minor_version);
    ASSERT_EQ(e.ninfo, a.ninfo);
    EXPECT_EQ(e.info == nullptr, a.info == nullptr);
    for (uint32_t i = 0; i < e.ninfo && e.info && a.info; ++i) {
        const cxr_info_t &ei = e.info[i];
        const cxr_info_t &ai = a.info[i];
        const std::string where = "info item " + std::to_string(i);
        EXPECT_EQ(ei.id, ai.id) << where;
        // The id decides how the payload is read, so entries with different ids are not compared
        // further.
        if (ei.id != ai.id) continue;
        if (ei.id == CXR_INFO_COMMENT) {
            expectSameText(static_cast<const char *>(ei.data), static_cast<const char *>(ai.data), where);
            continue;
        }
        ASSERT_EQ(ei.data == nullptr, ai.data == nullptr) << where;
        if (ei.data == nullptr) continue;
        // For an id not listed below the size stays 0 and memcmp reports equality, so only the
        // presence of its payload is compared.
        std::size_t size = 0;
        if (ei.id == CXR_INFO_ACCESS_TYPE) size = 1;
        if (ei.id == CXR_INFO_REGISTERS) size = sizeof(cxr_WIN32info_t);
        if (ei.id == CXR_INFO_CODE_BYTES) size = 16;
        EXPECT_EQ(0, std::memcmp(ei.data, ai.data, size)) << where << " payload";
    }
}

}  // namespace cxr::test
