// The identity of a crash tree: a random number kept in a small file of
// the crash directory (tree/crash_tree.h names it), so that the index
// knows the tree again whatever host name or path it is reached through.
//
// The file holds 32 lower-case hex digits (128 random bits) and a newline,
// nothing else. It is written once, never replaced: a file that is not of
// that form is an error that names it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cxr::tree {

// The identity file cannot be read, is damaged, or cannot be written; the
// message names the file.
class TreeIdError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for 32 lower-case hex digits.
bool validTreeId(std::string_view id);

// The crash directory's identity; none when it has no identity file.
// Throws TreeIdError for a file that cannot be read, is not a regular file
// (a symbolic link included) or does not hold an identity.
std::optional<std::string> readTreeId(const std::string &crashDir);

// Gives the crash directory an identity unless it has one, and returns the
// identity it has afterwards. The file is written whole under a temporary
// name, synced, and linked into place without replacing anything: when
// another run made it first, that one is read. Throws TreeIdError.
std::string makeTreeId(const std::string &crashDir);

}  // namespace cxr::tree
