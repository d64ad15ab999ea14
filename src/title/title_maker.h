// Titles: a readable name for a crash, made from the top of its stack.
//
// Each stack entry gives a text: its function name when the record is
// symbolized and a map names the function, `module@0xOFFSET` for an entry
// in a module without a function name, `@0xADDRESS` for one outside any
// module (hexadecimal in lower case, without leading zeros; a module
// without a name reads tree::kUnknownModule, "(unknown)"). Walking from
// the top, at most kMaxEntries entries, the rules leave out skipped texts,
// keep prefix texts and go on, and keep the first other text and stop.
// The kept texts joined with " | " are the title; one over kMaxTitleBytes
// is cut at the last " | " that fits. Nothing kept gives kEmptyTitle.
// All the matching for one title shares one MatchBudget: once it is
// spent, the entry at hand ends the walk.
// The text of an entry without a function name (frameText) serves the
// programs as a stack's top frame too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cxr/cxr.h"
#include "cxr_cxx/stack_frame.h"
#include "title/title_rules.h"
#include "tree/placeholders.h"

namespace cxr::title {

constexpr std::size_t kMaxEntries = 40;
constexpr std::size_t kMaxTitleBytes = 255;
constexpr char kSeparator[] = " | ";
constexpr const char *kEmptyTitle = tree::kEmptyStack;

// `module@0xOFFSET`: an offset in a module; with an empty module,
// `@0xADDRESS`, an address outside any module.
std::string frameText(std::string_view module, uint32_t offset);

// The text of stack entry i of rec (i < rec.nstk), symbolized when
// rec.modfunc holds a function name for it.
std::string entryText(const cxr_t &rec, uint32_t i);

// The text of a frame kept apart from its record, as entryText gives it
// for the same entry: name when it is a function name (not empty and not
// one of symbolization's placeholder texts), else the module and offset. A
// frame with a checksum but no module name lies in a module without a name.
std::string frameText(const cxr::StackFrame &frame, std::string_view name);

// The title of frames, each named by names at its place (cxr::symbolize);
// names may be empty for frames not symbolized.
std::string frameTitle(const std::vector<cxr::StackFrame> &frames, const std::vector<std::string> &names,
                       const Rules &rules);

// The title of rec as it stands (symbolized or not).
std::string makeTitle(const cxr_t &rec, const Rules &rules);

// The title of entry texts, top first, with one MatchBudget for all of
// them; the second form counts the work in budget.
std::string titleOfTexts(const std::vector<std::string> &texts, const Rules &rules);
std::string titleOfTexts(const std::vector<std::string> &texts, const Rules &rules, MatchBudget &budget);

// Symbolizes rec against cat (when not null) and gives its title. Entries
// that no map of the catalog names keep their unsymbolized texts.
std::string symbolizedTitle(cxr_t &rec, cxr_mapcat_t *cat, const Rules &rules);

}  // namespace cxr::title
