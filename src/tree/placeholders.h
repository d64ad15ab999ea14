// The texts the programs show in place of a value that is missing: a
// module without a name, a stack without entries, a breakdown entry
// without a name. (The library's own texts in its reports are its own.)
#pragma once

namespace cxr::tree {

// A stack entry outside any named module.
inline constexpr char kUnknownModule[] = "(unknown)";
// A crash whose stack has no entry, where a title or top frame would be.
inline constexpr char kEmptyStack[] = "(empty stack)";
// A breakdown entry (adapter, system) with an empty name.
inline constexpr char kNoName[] = "(none)";

}  // namespace cxr::tree
