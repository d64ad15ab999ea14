// The facts of the records a log holds, decoded once per distinct payload:
// clients that crash in a loop write the same record again and again, and
// the indexer reads a file's frames through this cache. Bounded: past
// kRememberedPayloads distinct payloads it starts afresh.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "cxr/cxr.h"
#include "cxr_cxx/stack_frame.h"
#include "ingest/record_facts.h"

namespace cxr::index {

// Distinct payloads whose facts are remembered at a time.
inline constexpr std::size_t kRememberedPayloads = 4096;

// What decoding one payload gave.
struct DecodedPayload {
    dp_result_t rc = RESULT_OK;  // the decoder's result
    RecordFacts facts;           // when rc is RESULT_OK or RESULT_TRUNCATED
    bool decoded() const { return rc == RESULT_OK || rc == RESULT_TRUNCATED; }
};

class PayloadCache {
public:
    // The decode of buf's payload: remembered, or decoded now. With stack,
    // the record is always decoded now and its stack put there (empty
    // when it does not decode).
    const DecodedPayload &decode(const cxr_buf_t &buf, std::vector<cxr::StackFrame> *stack = nullptr);
    // Forgets every payload (a new file begins).
    void clear() { remembered_.clear(); }

private:
    std::unordered_map<std::string, DecodedPayload> remembered_;
};

}  // namespace cxr::index
