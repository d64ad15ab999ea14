#include "cxr_cxx/record_text.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "record/record_internal.h"

namespace cxr {
namespace {

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

}  // namespace

std::string reportText(const cxr_t &rec) {
    std::vector<char> buf(4097);
    unsigned int len = static_cast<unsigned int>(buf.size());
    int need = cxr_toString(&rec, buf.data(), &len);
    if (need > static_cast<int>(buf.size())) {
        buf.resize(static_cast<std::size_t>(need));
        len = static_cast<unsigned int>(buf.size());
        need = cxr_toString(&rec, buf.data(), &len);
    }
    return need > 0 ? std::string(buf.data()) : std::string();
}

const char *stackModuleName(const cxr_t &rec, unsigned i) { return cxr_StkModName(&rec, i); }

uint32_t stackModuleCrc(const cxr_t &rec, unsigned i) { return cxr_StkModCrc(&rec, i); }

std::string applicationLine(const cxr_t &rec) { return cxr::detail::applicationLine(rec.app); }

std::string exceptionName(uint32_t retcode) {
    char buf[cxr::detail::kExceptionNameSize];
    return cxr::detail::exceptionName(retcode, buf);
}

SystemDescription parseSystemDescription(const char *sysDesc) {
    SystemDescription out;
    if (sysDesc == nullptr) return out;
    char *comment = nullptr;
    std::size_t cards = 0;
    HeapText formatted(parseSystemInfo(sysDesc, &comment, &cards));
    HeapText commentText(comment);
    if (!formatted) {  // nothing to format, or no memory: as stored
        out.text = sysDesc;
        return out;
    }
    out.text = formatted.get();
    out.cards = cards;
    if (commentText) out.comment = commentText.get();
    return out;
}

}  // namespace cxr
