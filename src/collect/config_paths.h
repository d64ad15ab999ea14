// The paths of a configuration told apart: one crash directory or one
// crash log named twice, under any spelling, would have its frames filed
// twice, and a crash log inside a crash directory (a per-signature log
// given as the log) would be filed into the tree again at every run.
//
// Two spellings name one file or directory when both lead to one device
// and inode, or, for what does not exist yet, when their real paths agree
// (relative ones taken from the working directory, the existing part of
// each path with its links resolved, "." and ".." and repeated or
// trailing slashes dropped).
//
// Part of cxr_collect_config. Not installed.
#pragma once

#include <string>

#include "collect/collect_config.h"

namespace cxr::collect {

// Throws ConfigError "FILE:LINE: ..." at the later of two mentions in the
// file (fileName) that name one crash directory, one crash log, or a log
// inside a crash directory, of any two jobs or of one.
void checkConfigPaths(const Config &config, const std::string &fileName);

}  // namespace cxr::collect
