// Texts of the top-crashers rows that cxrtop prints and puts on its site:
// times, a stack's top frame, a title row's version span. (Signature and
// version texts are the crash tree's: tree/crash_tree.h.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cxr_cxx/stack_frame.h"
#include "ingest/record_facts.h"
#include "query/title_groups.h"

namespace cxr::tool {

// The time as cxr::text::isoTime gives it when it is known; empty
// without one.
std::string seenText(const std::optional<int64_t> &seconds);

// module@0xOFFSET of a stack's first entry, @0xADDRESS outside any module;
// empty for an empty stack.
std::string topFrameText(const std::vector<cxr::StackFrame> &stack);

// The first and the last version of a title's row.
std::string firstVersionText(const cxr::index::TitleRow &row);
std::string lastVersionText(const cxr::index::TitleRow &row);

}  // namespace cxr::tool
