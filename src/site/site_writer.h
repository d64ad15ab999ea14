// Writes the site into a directory: made if missing; the pages it made
// before are replaced or, when their rows are gone, removed; nothing else in
// the directory is touched.
//
// Its own files (pages, the views' data files, the style sheet and the
// script, page_layout.h) are exactly the names the list of pages (kManifestName)
// holds that are still regular files: a page is written only where nothing
// is, or over such a file. Any other file where a page would go (a user's
// own index.html, a listed page since replaced by a symbolic link or a
// directory) fails the run before anything is written, and so does a file
// by the list's name that is not such a list.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "site/site_model.h"

namespace cxr::site {

// The list of pages the site made, kept in the site's directory.
inline constexpr char kManifestName[] = ".cxrtop-site";
// Every page is written here first and renamed over its name.
inline constexpr char kTemporaryName[] = ".cxrtop-site.tmp";

struct SiteWritten {
    // index.html first, then a page per row, a data file per view, the
    // style sheet and the script
    std::vector<std::string> pages;
    std::vector<std::string> removed;  // pages of an earlier run whose rows are gone
};

// A failure names the path and the reason, in one line.
class SiteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs into the same directory take turns (a lock on the directory). Each
// file is written whole under a temporary name and renamed, so a run
// killed at any moment leaves every page either as it was or as it is now.
// The manifest lists a page before the page is made, so that a later run
// removes what an interrupted one made and no longer needs. Throws
// SiteError naming the file in the way, with nothing written, when a page
// would replace a file that is not its own.
SiteWritten writeSite(const std::string &dir, const Site &site);

}  // namespace cxr::site
