// Reading a usage file: daily counts per session type and version, as CSV
// with a header or as JSON Lines (one object per line), checked line by
// line. Nothing in the file is trusted: a file with any bad line gives no
// rows at all, and the one error names the file and the line.
//
//   CSV          date,session_type,version,sessions[,users][,minutes]
//                (the columns in any order; a field may be quoted with
//                double quotes, "" within it for one; an empty users or
//                minutes field gives none)
//   JSON Lines   {"date":"2026-12-01","session_type":3,"version":"2.4",
//                 "sessions":1200,"users":800,"minutes":54000}
//                (users and minutes may be left out or null)
//
// date is a UTC day, YYYY-MM-DD; session_type a number 0 to 65535 and
// version M.N, as the crash tree writes them (tree/crash_tree.h); the
// counts whole numbers from 0 to kCountMax. Blank lines are passed over, a
// UTF-8 byte order mark before the first line and a carriage return at the
// end of a line are allowed. A day, session type and version may come only
// once in a file.
//
// Part of cxr_usage. Not installed.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "usage/usage_row.h"

namespace cxr::usage {

enum class UsageFormat {
    Auto,  // JSON Lines when the first line that is not blank begins with {, else CSV
    Csv,
    JsonLines,
};

// The longest line read, the most rows and the longest file: far more
// than years of usage for every version and session type.
inline constexpr std::size_t kMaxLineBytes = 1024;
inline constexpr std::size_t kMaxRows = 1'000'000;
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// "NAME:LINE: what is wrong", or "NAME: why it cannot be read".
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The rows of text, named name in messages. Throws UsageError.
std::vector<UsageRow> parseUsage(std::string_view text, const std::string &name, UsageFormat format);

// The rows of the file at path, or of standard input for "-" (named
// "standard input"), of at most kMaxFileBytes. Throws UsageError.
std::vector<UsageRow> readUsage(const std::string &path, UsageFormat format);

}  // namespace cxr::usage
