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
#include "names/id_names.h"
#include "query/title_groups.h"

namespace cxr::tool {

// The time as cxr::text::isoTime gives it when it is known; empty
// without one.
std::string seenText(const std::optional<int64_t> &seconds);

// module@0xOFFSET of a stack's first entry, @0xADDRESS outside any module;
// empty for an empty stack.
std::string topFrameText(const std::vector<cxr::StackFrame> &stack);

// An id with its name from the names file, for a terminal or a page:
// "3 Multiplayer" (the name made visible, text/visible_text.h), or "3"
// when the file names none.
std::string namedIdText(const cxr::names::IdNames &names, cxr::names::Kind kind, uint32_t id);

// A title row's session types with their names, "3 Multiplayer,5": the
// one of a row of one session type, every one of a merged row.
std::string sessionTypesText(const cxr::names::IdNames &names, const cxr::index::TitleRow &row);

// The first and the last version of a title's row.
std::string firstVersionText(const cxr::index::TitleRow &row);
std::string lastVersionText(const cxr::index::TitleRow &row);

}  // namespace cxr::tool
