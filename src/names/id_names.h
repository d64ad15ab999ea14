// The names of the application's ids: which platform, language and session
// type a number of a record's application line stands for. The ids are the
// application's own, so the names come from a file its users write:
//
//   # comment (a line whose first character other than white space is #)
//   platform 1 Windows
//   language 9 English
//   session 3 Multiplayer
//
// One name a line: the kind, the id (decimal, 0 to 65535, no sign, no
// leading zero) and the name, which runs to the end of the line (white
// space around it is ignored). Blank lines are ignored. Anything else is
// an error naming the file and the line. A names file is a short text
// written by hand: one over kMaxNamesBytes, or with a line over
// kMaxLineBytes, is refused.
//
// Part of cxr_names, an internal library of the programs. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace cxr::names {

// "FILE:LINE: what is wrong", or "FILE: why it cannot be read".
class NamesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr std::size_t kMaxNamesBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxLineBytes = 1024;

enum class Kind { Platform, Language, Session };

// The word of a kind in a names file: "platform", "language", "session".
std::string_view kindWord(Kind kind);

class IdNames {
public:
    // Names given as text; fileName stands for the file in error messages.
    // Throws NamesError.
    static IdNames parse(std::string_view text, const std::string &fileName);
    // The names file at path; only a regular file is read (a fifo, a device
    // or a directory is refused, never waited for), and with noFollow a
    // symbolic link at path is refused too. Throws NamesError.
    static IdNames load(const std::string &path, bool noFollow = false);
    // The shipped default file (share/cxr/names): comments only.
    static IdNames defaults();

    // The name of an id; null when the file names none.
    const std::string *find(Kind kind, uint32_t id) const;
    std::size_t size() const { return names_.size(); }

    // Every name, by kind and id.
    using Entries = std::map<std::pair<Kind, uint32_t>, std::string>;
    const Entries &entries() const { return names_; }

private:
    Entries names_;
};

// The text of share/cxr/names, compiled in.
extern const char kDefaultNamesText[];

}  // namespace cxr::names
