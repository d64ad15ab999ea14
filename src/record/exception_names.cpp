// Exception names: the text of each exception code a client reports, and
// the names of the crash handler's own codes.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "record/record_internal.h"

namespace {

struct CodeName {
    uint32_t code;
    const char *text;
};

constexpr CodeName kCodeNames[] = {
    {0x80000001u, "Guard page"},
    {0x80000002u, "Datatype misalignment"},
    {0x80000003u, "Breakpoint"},
    {0x80000004u, "Single step"},
    {0xC0000005u, "Access violation"},
    {0xC0000006u, "In page error"},
    {0xC000001Du, "Illegal instruction"},
    {0xC0000025u, "Noncontinuable exception"},
    {0xC0000026u, "Invalid disposition"},
    {0xC000008Cu, "Array bounds exceeded"},
    {0xC000008Du, "Float denormal operand"},
    {0xC000008Eu, "Float divide by zero"},
    {0xC000008Fu, "Float inexact result"},
    {0xC0000090u, "Float invalid operation"},
    {0xC0000091u, "Float overflow"},
    {0xC0000092u, "Float stack check"},
    {0xC0000093u, "Float underflow"},
    {0xC0000094u, "Integer divide by zero"},
    {0xC0000095u, "Integer overflow"},
    {0xC0000096u, "Priv instruction"},
    {0xC00000FDu, "Stack overflow"},
};

// Longest name text: the unknown-code text with eight hex digits.
constexpr std::size_t kDescSize = cxr::detail::kExceptionNameSize;

}  // namespace

extern "C" void codetostring(int retcode, char *desc) {
    const uint32_t code = static_cast<uint32_t>(retcode);
    for (const CodeName &cn : kCodeNames) {
        if (cn.code == code) {
            std::snprintf(desc, kDescSize, "%s", cn.text);
            return;
        }
    }
    std::snprintf(desc, kDescSize, "Unknown exception; code %x", static_cast<unsigned>(code));
}

const char *cxr::detail::exceptionName(uint32_t retcode, char *buf) {
    if (retcode == CXR_CODE_HANDLER_FAULT) return "cxr-caused exception";
    if (retcode == CXR_CODE_ASSERT) return "assertion failure";
    codetostring(static_cast<int>(retcode), buf);
    return buf;
}
