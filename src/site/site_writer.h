// Writes the site into a directory: made if missing; the pages it made
// before are replaced or, when their rows are gone, removed; nothing else in
// the directory is touched.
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
    std::vector<std::string> pages;    // index.html first, then one per row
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
// removes what an interrupted one made and no longer needs.
SiteWritten writeSite(const std::string &dir, const Site &site);

}  // namespace cxr::site
