#include "ingest/payload_cache.h"

#include "cxr_cxx/owned_record.h"

namespace cxr::index {

const DecodedPayload &PayloadCache::decode(const cxr_buf_t &buf, std::vector<cxr::StackFrame> *stack) {
    const std::string payload(reinterpret_cast<const char *>(buf.buf), buf.buflen);
    auto it = remembered_.find(payload);
    if (it != remembered_.end() && stack == nullptr) return it->second;
    const cxr::OwnedRecord rec(buf);
    DecodedPayload d;
    d.rc = rec.rc;
    if (rec.decoded()) {
        d.facts = recordFacts(rec.cxr);
        if (stack != nullptr) *stack = recordStack(rec.cxr);
    }
    if (remembered_.size() >= kRememberedPayloads) remembered_.clear();
    return remembered_.insert_or_assign(payload, std::move(d)).first->second;
}

}  // namespace cxr::index
