// The collector's configuration: a small INI file with one section per
// crash directory and the crash log cxrsplit files into it, and what
// cxrindex indexes it with.
//
//   # comment (a line whose first character other than white space is #)
//   [/var/lib/cxr/game]
//   log = /var/log/game/crash.log      (required)
//   db = postgresql://cxr@db.example.org/crashes
//   source = NAME
//   catalog = /srv/maps/catalog.txt
//   rules = /etc/cxr/title.rules
//   usage = /srv/telemetry/usage.csv   (or usage-command, not both)
//   usage-command = /usr/local/bin/export-usage --days 3 "--title=Game One"
//
// White space around names and values is ignored; a value runs to the end
// of its line. usage-command is an argument vector, never given to a
// shell: words separated by blanks; a word, or part of one, in double or
// single quotes may hold blanks; within double quotes \" and \\ stand for
// " and \; nothing else is special ($, ~, *, ; and | are the characters
// themselves). Anything else is an error naming the file and the line, and
// so is a db value cxrindex would refuse: one with a password (it would
// reach cxrindex's argument vector), or one that is neither a PostgreSQL
// URI nor a file path.
//
// Part of cxr_collect, the collector's library. Not installed.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cxr::collect {

// One section: a crash directory and what its run is given.
struct Job {
    std::string crashDir;
    int line = 0;                           // the line of the section's header
    std::string log;                        // the crash log cxrsplit reads
    int logLine = 0;                        // the line that names it
    std::string db;                         // cxrindex --db, when not empty
    std::string source;                     // cxrindex --source, when not empty
    std::string catalog;                    // cxrindex --catalog, when not empty
    std::string rules;                      // cxrindex --rules, when not empty
    std::string usage;                      // the usage file cxrusage imports, when not empty
    std::vector<std::string> usageCommand;  // the program and arguments whose output it imports, when not empty
};

struct Config {
    std::vector<Job> jobs;  // in the order of the file
};

// "FILE:LINE: what is wrong", or "FILE: why it cannot be read".
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The words of a usage-command value, as the header says; none for an
// unclosed quote.
std::optional<std::vector<std::string>> commandWords(std::string_view text);

// The configuration read when none is named.
std::string defaultConfigPath();

// Reads text, named fileName in messages. Throws ConfigError.
Config parseConfig(std::string_view text, const std::string &fileName);

// The longest configuration file read: far more than any collector needs.
constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

// Reads the file at path, a regular file of at most kMaxConfigBytes, and
// refuses one that names a crash directory or a crash log twice, or a log
// inside a crash directory (config_paths.h). Throws ConfigError.
Config loadConfig(const std::string &path);

}  // namespace cxr::collect
