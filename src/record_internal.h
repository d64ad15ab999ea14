// Names shared between the record library's source files but not part
// of the public interface.
#pragma once

#include "cxr/cxr.h"

namespace cxr_detail {

// Placeholder texts for stack addresses outside any known module or
// function. The report compares names with "(unknown)" by content.
extern const char kernel[];   // "(kernel)"
extern const char unknown[];  // "(unknown)"
extern const char bogus[];    // "(addr too large)"

// Releases the strings of the first n symbolized entries and the array.
void releaseModfunc(cxr_modfunc_t *modfunc, uint32_t n);

}  // namespace cxr_detail

extern "C" {
// Module name of stack entry stk_index: the record's text, a placeholder
// text, or NULL when mod_index lies beyond the module list.
const char *cxr_StkModName(const cxr_t *cxr, unsigned stk_index);
// Checksum of the module of stack entry stk_index; 0 means none.
uint32_t cxr_StkModCrc(const cxr_t *cxr, unsigned stk_index);
}

// System description parser (names.cpp), used by the report. Returns the
// formatted description as a malloc string or NULL; *crshtxt receives the
// caller comment (malloc string) or NULL.
char *parseSystemInfo(const char *sysDesc, char **crshtxt);
