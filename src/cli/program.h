// What the programs share on their command lines: the exit statuses, the
// parse that turns --help, --version and usage errors into a status, the
// version line, the --db option of the programs that use the index, the
// checks of paths and numbers, and the check that what they printed
// reached its file.
//
// Part of cxr_cli, a library of the programs over CLI11. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace cxr::cli {

// Every frame, file or row was handled.
inline constexpr int kExitOk = 0;
// A usage error, or a file or database that cannot be used.
inline constexpr int kExitUsage = 1;
// Damage was met (a frame that does not decode, a malformed frame header,
// a frame cut short, an unreadable file); the rest was handled.
inline constexpr int kExitDamaged = 2;
// A check the run was asked to make failed (cxrtop --gate): the run itself
// went well.
inline constexpr int kExitCheckFailed = 3;

// The longest wait a --wait option takes (cxrindex, cxrcollect, cxrsplit):
// a day, in seconds.
inline constexpr int kWaitSecondsMax = 86400;

// "<program> <version>": what --version prints, without the newline.
std::string versionLine(const std::string &program);

// Adds --version to app, printing versionLine(program) and exiting with
// kExitOk.
void addVersionFlag(CLI::App &app, const std::string &program);

// Adds --db to app: the index database, into path (not empty).
CLI::Option *addDbOption(CLI::App &app, std::string &path);

// A check for an option or argument that names a file, a folder or a name:
// an empty value is a usage error ("--html: must not be empty").
CLI::Validator nonEmpty();

// A check for a whole number (decimal digits, an optional sign) from min to
// max. Anything else is a usage error: "--limit: must be between 0 and
// 1000000000" (a number out of range, however long) or "--limit: must be a
// whole number between 0 and 1000000000".
CLI::Validator numberBetween(int64_t min, int64_t max);

// Adds a number option (or argument) to app, into value, checked by
// numberBetween(min, max): every program's number options come this way.
template <typename Number>
CLI::Option *addNumberOption(CLI::App &app, const std::string &name, Number &value, int64_t min, int64_t max,
                             const std::string &description) {
    return app.add_option(name, value, description)->check(numberBetween(min, max));
}

// Parses the command line into app. Nothing when the program goes on;
// otherwise the status to exit with once app has printed what was asked
// for (--help, laid out by HelpFormatter to helpWidth(), or --version:
// kExitOk) or the usage error (kExitUsage): "<program>: <usageMessage>"
// and a pointer to --help, on standard error.
std::optional<int> parse(CLI::App &app, int argc, char **argv);

// Pushes standard output to its file and tells whether every write to it
// reached it (a full disk, a closed pipe when SIGPIPE is ignored). False,
// with one line "<program>: cannot write standard output: <reason>" on
// standard error, when one did not: the program then exits kExitUsage.
bool flushStandardOutput(const std::string &program);

}  // namespace cxr::cli
