// Test helpers for crash records: a record that owns its memory the way
// decoded records do, a writer of hand-made streams, and field-by-field
// comparison of two records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "cxr_cxx/owned_record.h"

namespace cxr::test {

// A crash record built field by field. Every array, text and payload is
// malloc memory, so cxr_Destroy releases it exactly as it releases a
// decoded record.
class RecordBuilder {
public:
    RecordBuilder();
    ~RecordBuilder();
    RecordBuilder(const RecordBuilder &) = delete;
    RecordBuilder &operator=(const RecordBuilder &) = delete;

    cxr_t *get() { return &rec_; }
    const cxr_t &rec() const { return rec_; }

    RecordBuilder &code(uint32_t retcode);
    RecordBuilder &flags(uint32_t retflag, uint32_t retaddr);
    RecordBuilder &assertion(uint32_t line, const char *file, const char *txt);
    RecordBuilder &stack(uint32_t modIndex, uint32_t offset);
    RecordBuilder &stacks(uint32_t count);  // count entries with distinct values
    RecordBuilder &module(uint32_t crc, const char *name);
    RecordBuilder &sysDesc(const char *text);
    RecordBuilder &app(uint16_t sessionType, uint16_t platform, uint16_t language, uint16_t major, uint16_t minor);
    RecordBuilder &accessType(unsigned char write);              // id 1 with its byte
    RecordBuilder &registers(const cxr_WIN32info_t &regs);       // id 2
    RecordBuilder &codeBytes(const unsigned char (&bytes)[16]);  // id 3
    RecordBuilder &comment(const char *text);                    // id 4; null allowed
    RecordBuilder &item(uint32_t id);                            // any id, no payload

private:
    cxr_info_t &newItem(uint32_t id);
    cxr_t rec_;
};

// Register context with distinct values in every field.
cxr_WIN32info_t sampleRegisters();

// A record decoded from a buffer, released when it goes out of scope.
using Decoded = cxr::OwnedRecord;

// Little-endian stream written by hand.
class Stream {
public:
    Stream &u8(uint8_t v);
    Stream &u16(uint16_t v);
    Stream &u32(uint32_t v);
    Stream &text(const std::string &s);  // 32-bit length, then the bytes
    Stream &bytes(const std::vector<uint8_t> &b);
    Stream &fill(std::size_t n, uint8_t v);
    std::size_t size() const { return data_.size(); }
    const std::vector<uint8_t> &data() const { return data_; }
    // The stream in a buffer; buflen is the stream's length unless given.
    cxr_buf_t buf() const;
    cxr_buf_t buf(uint32_t buflen) const;

private:
    std::vector<uint8_t> data_;
};

// The sample record: an access violation (a write) at 0x00401000 with one
// stack entry, one unnamed module and application parameters (3, 1, 0,
// 2, 5); and its 63 stream bytes.
void buildSampleRecord(RecordBuilder &b);
const std::vector<uint8_t> &sampleRecordBytes();

// The first buflen bytes of a buffer.
std::vector<uint8_t> bytesOf(const cxr_buf_t &b);

// Expects two records to hold the same stream fields (modfunc is not
// compared). Payloads are compared by id: access byte, all register
// fields, 16 code bytes, comment text.
void expectSameRecord(const cxr_t &expected, const cxr_t &actual);

}  // namespace cxr::test
