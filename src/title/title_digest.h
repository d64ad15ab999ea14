// The digest of what titles are made from: the rules' text, the map
// catalog's text, and each listed map's identity on disk. A stored title
// is current while the digest it was made under equals today's; any
// change of the rules, of the catalog, or of a map (written, replaced,
// added, removed) changes the digest, so that every title is made again.
//
// Maps are not read: a map counts by its size and modification time (or
// its absence), which a rebuild changes, so the digest costs one read of
// the catalog and one stat per map.
#pragma once

#include <string>

#include "cxr/cxr.h"
#include "title/title_rules.h"

namespace cxr::title {

// catalogPath and cat are the catalog file and the catalog read from it,
// or empty and null when titles are made without symbols. The digest is
// 16 lower-case hexadecimal digits. Throws std::runtime_error when the
// catalog file cannot be read.
std::string titleDigest(const Rules &rules, const std::string &catalogPath, const cxr_mapcat_t *cat);

}  // namespace cxr::title
