// A decoded crash record as one JSON object.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "cxr/cxr.h"

namespace cxr::tool {

// Where a record came from, and what its decode said.
struct RecordOrigin {
    std::string file;
    long offset;
    uint32_t ninst;
    const char *signature;  // "%04X-%04X"
    bool truncated;         // the decoder reached the end of a full buffer
};

nlohmann::ordered_json recordJson(const cxr_t &rec, const RecordOrigin &origin);

// One line of JSON Lines: texts that are not valid UTF-8 have each bad
// byte replaced, so that every line parses.
std::string jsonLine(const nlohmann::ordered_json &j);

}  // namespace cxr::tool
