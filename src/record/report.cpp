// The plain-text report of a crash record.

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "record/record_internal.h"
#include "util/text_format.h"

namespace {

// The room checks below are made against these limits, with the fixed
// character counts of each piece. Sums are computed in size_t so that no
// length can wrap them round.
constexpr std::size_t kSectionLimit = 4095;  // comment, description, headers
constexpr std::size_t kStackLimit = 4096;    // stack lines

constexpr std::size_t kSectionExtra = 22;     // "Caller Comment:\n %s\n" and the like
constexpr std::size_t kPlainLineExtra = 34;   // resolved stack line, plain form
constexpr std::size_t kCrcLineExtra = 48;     // resolved stack line, crc form
constexpr std::size_t kUnresolvedExtra = 44;  // unresolved stack line, either form

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

// The working text. It is sized to the report rather than held in a fixed
// block: the exception and assertion lines, the info items, the application
// line and the signature line have no room check, and long record texts
// (assertion file and text, user comments) can take the report well past
// 4096 characters. Growing keeps those pieces whole and writes nothing out
// of bounds, while the room checks see the true length and so leave out
// the same pieces as they would in a fixed block.
class Report {
public:
    [[gnu::format(printf, 2, 3)]] void appendf(const char *fmt, ...) {
        std::va_list ap;
        va_start(ap, fmt);
        cxr::detail::VaListEnd end{ap};
        cxr::detail::appendFormatV(text_, fmt, ap);
    }

    void append(const char *s) { text_ += s; }

    // True when a piece whose size the check counts as extra + len fits.
    bool fits(std::size_t len, std::size_t extra, std::size_t limit) const {
        return text_.size() + len + extra <= limit;
    }

    const std::string &text() const { return text_; }

private:
    std::string text_;
};

const char *orEmpty(const char *s) { return s != nullptr ? s : ""; }
bool hasText(const char *s) { return s != nullptr && s[0] != '\0'; }

void appendInfo(Report &out, const cxr_t *cxr, const cxr_info_t &item) {
    const bool accessViolation = cxr->retcode == CXR_CODE_ACCESS_VIOLATION;
    switch (item.id) {
        case CXR_INFO_ACCESS_TYPE:
            if (accessViolation && item.data != nullptr) {
                const bool write = *static_cast<const unsigned char *>(item.data) != 0;
                out.appendf(" Access violation type: %s\n", write ? "write" : "read");
            }
            break;
        case CXR_INFO_REGISTERS: {
            if (item.data == nullptr) break;
            const auto *r = static_cast<const cxr_WIN32info_t *>(item.data);
            if (accessViolation)
                out.appendf(" Access violation addr: %lx\n", static_cast<unsigned long>(r->access_addr));
            out.appendf("Reg: ax:%08lx bx:%08lx cx:%08lx dx:%08lx si:%08lx di:%08lx\n",
                        static_cast<unsigned long>(r->eax), static_cast<unsigned long>(r->ebx),
                        static_cast<unsigned long>(r->ecx), static_cast<unsigned long>(r->edx),
                        static_cast<unsigned long>(r->esi), static_cast<unsigned long>(r->edi));
            out.appendf("Reg: bp:%08lx sp:%08lx ip:%08lx cs:%08lx ss:%08lx\n", static_cast<unsigned long>(r->ebp),
                        static_cast<unsigned long>(r->esp), static_cast<unsigned long>(r->eip),
                        static_cast<unsigned long>(r->segCs), static_cast<unsigned long>(r->segSs));
            out.appendf("Reg: ds:%08lx es:%08lx fs:%08lx gs:%08lx ContextFlags:%08lx\n",
                        static_cast<unsigned long>(r->segDs), static_cast<unsigned long>(r->segEs),
                        static_cast<unsigned long>(r->segFs), static_cast<unsigned long>(r->segGs),
                        static_cast<unsigned long>(r->contextFlags));
            break;
        }
        case CXR_INFO_CODE_BYTES: {
            if (item.data == nullptr) break;
            const auto *bytes = static_cast<const unsigned char *>(item.data);
            out.append("Bytes at cs:ip: ");
            for (int k = 0; k < 16; ++k) out.appendf("%02x ", static_cast<unsigned>(bytes[k]));
            out.append("\n");
            break;
        }
        case CXR_INFO_COMMENT:
            // An empty comment travels as length 0 and decodes as null.
            out.appendf("User Comment:%s\n", orEmpty(static_cast<const char *>(item.data)));
            break;
        default:
            break;
    }
}

void appendSystemDesc(Report &out, const char *systemDesc) {
    char *rawComment = nullptr;
    CString desc(parseSystemInfo(systemDesc, &rawComment));
    CString comment(rawComment);

    if (desc != nullptr) {
        if (comment != nullptr && out.fits(std::strlen(comment.get()), kSectionExtra, kSectionLimit))
            out.appendf("Caller Comment:\n %s\n", comment.get());
        if (out.fits(std::strlen(desc.get()), kSectionExtra, kSectionLimit))
            out.appendf("System Description:\n%s\n", desc.get());
    } else if (out.fits(std::strlen(systemDesc), kSectionExtra, kSectionLimit)) {
        out.appendf("System Description:\n%s\n", systemDesc);
    }
}

void appendStack(Report &out, const cxr_t *cxr) {
    if (out.fits(0, 13, kSectionLimit)) out.append("Call stack:\n");
    if (out.fits(0, 29, kSectionLimit)) out.append(" abs_addr  mod_off func_off\n");

    if (cxr->stk == nullptr) return;  // table lost to a failed allocation
    for (uint32_t i = 0; i < cxr->nstk; ++i) {
        const char *modName = cxr_StkModName(cxr, i);
        const char *M = modName != nullptr ? modName : cxr::detail::unknown;
        const uint32_t K = cxr_StkModCrc(cxr, i);
        uint32_t off = cxr->stk[i].offset_addr;
        const cxr_modfunc_t *mf = cxr->modfunc != nullptr ? &cxr->modfunc[i] : nullptr;
        if (mf != nullptr && mf->load_addr == off) off = 0;

        if (mf != nullptr && mf->name != nullptr && mf->mappath != nullptr) {
            const bool crcForm =
                std::strcmp(mf->name, cxr::detail::unknown) == 0 && std::strcmp(M, cxr::detail::unknown) != 0;
            const std::size_t len = std::strlen(M) + std::strlen(mf->name) + std::strlen(mf->mappath);
            if (!out.fits(len, crcForm ? kCrcLineExtra : kPlainLineExtra, kStackLimit)) return;
            if (crcForm) {
                out.appendf(" %8lx %8lx %8lx  %s(crc:%8lx)  %s  %s\n", static_cast<unsigned long>(mf->load_addr),
                            static_cast<unsigned long>(off), static_cast<unsigned long>(mf->offset_addr), M,
                            static_cast<unsigned long>(K), mf->name, mf->mappath);
            } else {
                out.appendf(" %8lx %8lx %8lx  %s  %s  %s\n", static_cast<unsigned long>(mf->load_addr),
                            static_cast<unsigned long>(off), static_cast<unsigned long>(mf->offset_addr), M, mf->name,
                            mf->mappath);
            }
        } else {
            if (!out.fits(std::strlen(M), kUnresolvedExtra, kStackLimit)) return;
            if (K != 0) {
                out.appendf(" %8x %8lx %8x  %s(crc:%8lx)\n", 0u, static_cast<unsigned long>(off), 0u, M,
                            static_cast<unsigned long>(K));
            } else {
                out.appendf(" %8x %8lx %8x  %s\n", 0u, static_cast<unsigned long>(off), 0u, M);
            }
        }
    }
}

void buildReport(Report &out, const cxr_t *cxr) {
    char nameBuf[cxr::detail::kExceptionNameSize];
    const char *name = cxr::detail::exceptionName(cxr->retcode, nameBuf);
    if (cxr->retcode == CXR_CODE_HANDLER_FAULT) {
        out.appendf("excDesc: %s\n", name);
        if (cxr->assertln != 0) {
            out.appendf(" line %d", static_cast<int>(cxr->assertln));
            if (hasText(cxr->assertfile)) out.appendf(", file %s", cxr->assertfile);
            out.append("\n");
        }
        return;
    }

    out.appendf("excDesc: %s", name);
    // An assertion shows its flags only when there are any.
    if (cxr->retcode != CXR_CODE_ASSERT || cxr->retflag != 0)
        out.appendf(", retFlag:%lx", static_cast<unsigned long>(cxr->retflag));
    if (cxr->retaddr != 0) out.appendf(", retAddr:%lx", static_cast<unsigned long>(cxr->retaddr));
    out.append("\n");

    if (cxr->assertln != 0) {
        out.appendf("assert: line %d", static_cast<int>(cxr->assertln));
        if (hasText(cxr->assertfile)) out.appendf(", file %s", cxr->assertfile);
        if (hasText(cxr->asserttxt)) out.appendf(", text %s", cxr->asserttxt);
        out.append("\n");
    }

    if (cxr->info != nullptr)
        for (uint32_t k = 0; k < cxr->ninfo; ++k) appendInfo(out, cxr, cxr->info[k]);

    out.append(cxr::detail::applicationLine(cxr->app).c_str());

    if (hasText(cxr->systemDesc)) appendSystemDesc(out, cxr->systemDesc);

    char sig[10];
    cxr_signature_toString(cxr_getSignature(cxr), sig);
    out.appendf("Stack CRC: %s\n", sig);

    if (cxr->nstk != 0 && cxr->nmod != 0) appendStack(out, cxr);
}

}  // namespace

std::string cxr::detail::applicationLine(const cxr_appParam_t &app) {
    Report line;
    if (app.sessionType != 0)
        line.appendf("SessType: %d, Plat: %d, Lang: %d, Vers: %d.%d\n", app.sessionType, app.platform, app.language,
                     app.major_version, app.minor_version);
    return line.text();
}

extern "C" int cxr_toString(const cxr_t *cxr, char *cxrDesc, unsigned int *len) {
    if (cxr == nullptr || cxrDesc == nullptr || len == nullptr || *len == 0) return 0;

    Report out;
    try {
        buildReport(out, cxr);
    } catch (const std::bad_alloc &) {
        return 0;  // no memory for the working text: nothing was done
    }

    const std::size_t total = out.text().size() + 1;
    if (*len > total) *len = static_cast<unsigned int>(total);
    const std::size_t stored = *len - 1;
    std::memcpy(cxrDesc, out.text().data(), stored);
    cxrDesc[stored] = '\0';
    return total > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(total);
}
