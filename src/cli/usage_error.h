// What a program says about a command line its parse refused: the bad
// argument alone (not the good ones the parser met around it), with the
// nearest of the program's options for a mistyped one, and without the
// parser's types.
//
// Part of cxr_cli, a library of the programs over CLI11. Not installed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace cxr::cli {

// The message for the usage error e that the parse of app met, without
// the program's name: "unknown option --catlog; did you mean --catalog?",
// "unexpected argument extra", "--db needs a value", or the parser's own
// message ("--group: foo not in {title,signature}").
std::string usageMessage(const CLI::App &app, const CLI::ParseError &e);

// The option of app (as "--name" or "-n") nearest to typed by edit
// distance (dashes aside, letters in any case), when it is near enough to
// be a slip: at most a third of typed's length apart, and one edit for a
// name of up to five letters. Empty otherwise, and for typed itself.
std::string nearestOption(const CLI::App &app, std::string_view typed);

// The edit distance between a and b: insertions, deletions, changes and
// swaps of two neighbours, one each.
std::size_t editDistance(std::string_view a, std::string_view b);

}  // namespace cxr::cli
