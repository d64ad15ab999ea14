// What the programs show of a record beyond its report: the module of
// each stack entry, the exception name and the parsed system description,
// each as the text report has it.
//
// Part of cxr_cxx, the library's internal C++ layer for the programs,
// tests and fuzzers (see internal/README.md). Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cxr/cxr.h"

namespace cxr {

// The record's whole text report (cxr_toString), sized from the length a
// first call gives back; empty when the record gives none.
std::string reportText(const cxr_t &rec);

// The report's application line (line feed included) as it stands in
// reportText; empty for a record without application parameters.
std::string applicationLine(const cxr_t &rec);

// Module name of stack entry i: the record's text, "(kernel)" or
// "(unknown)" for an address outside every module, or null when the
// entry's module index lies beyond the module list.
const char *stackModuleName(const cxr_t &rec, unsigned i);

// Checksum of the module of stack entry i; 0 when it has none.
uint32_t stackModuleCrc(const cxr_t &rec, unsigned i);

// The name of a record's code, as the report's excDesc line shows it.
std::string exceptionName(uint32_t retcode);

// A system description as the report shows it.
struct SystemDescription {
    // The caller comment (before "@@##"), when the description had one
    // and could be formatted.
    std::optional<std::string> comment;
    // The formatted lines, or the text as stored when nothing could be
    // formatted.
    std::string text;
    // How many display-card entries lead the formatted lines, one line
    // each; the free text follows them. 0 for the text as stored.
    std::size_t cards = 0;
};
SystemDescription parseSystemDescription(const char *sysDesc);

}  // namespace cxr
