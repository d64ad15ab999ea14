#include "cxrdump/record_json.h"

#include <cstdio>

#include "cxr_cxx/record_text.h"

namespace cxr::tool {
namespace {

using json = nlohmann::ordered_json;

json text(const char *s) { return s == nullptr ? json(nullptr) : json(s); }

std::string hexBytes(const unsigned char *p, std::size_t n) {
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", p[i]);
        out += two;
    }
    return out;
}

json registers(const cxr_WIN32info_t &r, bool accessViolation) {
    json j = {{"eax", r.eax},  {"ebx", r.ebx},  {"ecx", r.ecx},  {"edx", r.edx},
              {"esi", r.esi},  {"edi", r.edi},  {"ebp", r.ebp},  {"eip", r.eip},
              {"esp", r.esp},  {"cs", r.segCs}, {"ss", r.segSs}, {"ds", r.segDs},
              {"es", r.segEs}, {"fs", r.segFs}, {"gs", r.segGs}, {"context_flags", r.contextFlags}};
    if (accessViolation) j["access_address"] = r.access_addr;
    return j;
}

json infoItem(const cxr_info_t &item, uint32_t retcode) {
    json j = {{"id", item.id}};
    if (item.data == nullptr) return j;
    switch (item.id) {
        case CXR_INFO_ACCESS_TYPE:
            j["access"] = *static_cast<const unsigned char *>(item.data) != 0 ? "write" : "read";
            break;
        case CXR_INFO_REGISTERS:
            j["registers"] =
                registers(*static_cast<const cxr_WIN32info_t *>(item.data), retcode == CXR_CODE_ACCESS_VIOLATION);
            break;
        case CXR_INFO_CODE_BYTES:
            j["code_bytes"] = hexBytes(static_cast<const unsigned char *>(item.data), 16);
            break;
        case CXR_INFO_COMMENT:
            j["comment"] = static_cast<const char *>(item.data);
            break;
        default:
            break;
    }
    return j;
}

// The caller comment and the lines of the formatted system description.
void systemDescription(const char *sysDesc, json &out) {
    out["caller_comment"] = nullptr;
    out["system"] = json::array();
    if (sysDesc == nullptr || *sysDesc == '\0') return;
    const cxr::SystemDescription desc = cxr::parseSystemDescription(sysDesc);
    if (desc.comment) out["caller_comment"] = *desc.comment;
    std::string line;
    for (char c : desc.text) {
        if (c == '\n') {
            out["system"].push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) out["system"].push_back(line);
}

json stackFrame(const cxr_t &rec, uint32_t i) {
    const cxr_stack_entry_t &e = rec.stk[i];
    json j = {{"module", text(cxr::stackModuleName(rec, i))},
              {"module_index", e.mod_index},
              {"crc", cxr::stackModuleCrc(rec, i)},
              {"offset", e.offset_addr}};
    if (rec.modfunc != nullptr && rec.modfunc[i].name != nullptr && rec.modfunc[i].mappath != nullptr) {
        const cxr_modfunc_t &f = rec.modfunc[i];
        j["function"] = f.name;
        j["function_offset"] = f.offset_addr;
        j["load_address"] = f.load_addr;
        j["map"] = f.mappath;
    }
    return j;
}

}  // namespace

json recordJson(const cxr_t &rec, const RecordOrigin &origin) {
    json j = {{"file", origin.file},
              {"offset", origin.offset},
              {"count", origin.ninst},
              {"signature", origin.signature},
              {"truncated", origin.truncated},
              {"code", rec.retcode},
              {"code_name", cxr::exceptionName(rec.retcode)},
              {"flags", rec.retflag},
              {"address", rec.retaddr}};
    j["assertion"] = rec.assertln == 0
                         ? json(nullptr)
                         : json{{"line", rec.assertln}, {"file", text(rec.assertfile)}, {"text", text(rec.asserttxt)}};
    j["app"] = rec.app.sessionType == 0 ? json(nullptr)
                                        : json{{"session_type", rec.app.sessionType},
                                               {"platform", rec.app.platform},
                                               {"language", rec.app.language},
                                               {"major_version", rec.app.major_version},
                                               {"minor_version", rec.app.minor_version}};
    systemDescription(rec.systemDesc, j);
    j["info"] = json::array();
    for (uint32_t i = 0; rec.info != nullptr && i < rec.ninfo; ++i)
        j["info"].push_back(infoItem(rec.info[i], rec.retcode));
    j["modules"] = json::array();
    for (uint32_t i = 0; rec.mod != nullptr && i < rec.nmod; ++i)
        j["modules"].push_back({{"name", text(rec.mod[i].name)}, {"crc", rec.mod[i].crc}});
    j["stack"] = json::array();
    for (uint32_t i = 0; rec.stk != nullptr && i < rec.nstk; ++i) j["stack"].push_back(stackFrame(rec, i));
    return j;
}

std::string jsonLine(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

}  // namespace cxr::tool
