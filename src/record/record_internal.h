// record: the crash record in memory and everything made of it alone,
// without reading any file. Decoding (decoder.cpp) and encoding
// (encoder.cpp) of the stream form; what a record owns and how it is
// released (ownership.cpp); construction and editing on the producing
// side (construction.cpp); the stack signature (signature.cpp); the
// module of each stack entry, the kernel's address range and the
// placeholder names (stack_modules.cpp); exception names
// (exception_names.cpp); the system description parser
// (system_description.cpp); and the text report (report.cpp). The log
// subsystem stores records it does not look into; the map subsystem
// fills a record's symbolized stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cxr/cxr.h"

namespace cxr::detail {

// ---- stack modules (stack_modules.cpp) ----------------------------------

// Placeholder texts for stack addresses outside any known module or
// function. The report compares names with "(unknown)" by content.
extern const char kernel[];   // "(kernel)"
extern const char unknown[];  // "(unknown)"
extern const char bogus[];    // "(addr too large)"

// An address outside every module lies in the kernel when it is above
// the lower half of the 32-bit address space.
bool isKernelAddress(uint32_t address);

// ---- ownership (ownership.cpp) ------------------------------------------

// Whether an info item with this id owns its payload: the ids whose
// payload the library allocates (access type, registers, code bytes,
// comment). Payloads of other ids are never released by the library.
bool infoOwnsPayload(uint32_t id);

// Releases an item's payload when it owns one, and clears data.
void releaseInfoPayload(cxr_info_t *item);

// Releases the strings of the first n symbolized entries and the array.
void releaseModfunc(cxr_modfunc_t *modfunc, uint32_t n);

// ---- exception names (exception_names.cpp) ------------------------------

// Room for any name codetostring writes, terminator included.
inline constexpr std::size_t kExceptionNameSize = 33;

// The name of a record's code as the report shows it: the crash handler's
// own codes ("cxr-caused exception", "assertion failure"), else what
// codetostring writes into buf (at least kExceptionNameSize bytes), which
// is then returned.
const char *exceptionName(uint32_t retcode, char *buf);

// ---- the text report (report.cpp) ---------------------------------------

// The report's application line (session type, platform, language and
// version), its line feed included; empty for a record without
// application parameters (session type 0), which the report leaves out.
std::string applicationLine(const cxr_appParam_t &app);

// ---- construction (construction.cpp) ------------------------------------

// Sets the construction guard of cxr_Create back to 0. A construction that
// ran out of memory leaves the guard raised for the rest of the process,
// so that every later construction yields a handler-fault record; tests
// that reach those paths call this to start the next case afresh. The
// library itself never calls it.
void resetCreateGuard();

}  // namespace cxr::detail

extern "C" {
// Module name of stack entry stk_index: the record's text, a placeholder
// text, or NULL when mod_index lies beyond the module list.
const char *cxr_StkModName(const cxr_t *cxr, unsigned stk_index);
// Checksum of the module of stack entry stk_index; 0 means none.
uint32_t cxr_StkModCrc(const cxr_t *cxr, unsigned stk_index);
}

// System description parser (system_description.cpp), used by the report
// and by the programs. Returns the formatted description as a malloc
// string or NULL; *crshtxt receives the caller comment (malloc string) or
// NULL. cards, when given, receives how many display-card entries lead
// the formatted description, one formatted line each (0 with NULL).
char *parseSystemInfo(const char *sysDesc, char **crshtxt, std::size_t *cards = nullptr);
