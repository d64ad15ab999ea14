// Which names file a program reads: the one given (--names FILE), else the
// crash directory's own (tree/crash_tree.h: namesPath), else the shipped
// default.
//
// Part of cxr_names. Not installed.
#pragma once

#include <string>

#include "names/id_names.h"

namespace cxr::names {

// given: the file named on the command line, or empty; crashDir: the
// crash directory, or empty when there is none. The crash directory's file
// is read only when something lies there, and never through a symbolic
// link. Throws NamesError for a file that cannot be read or holds a bad
// line.
IdNames chooseNames(const std::string &given, const std::string &crashDir);

}  // namespace cxr::names
