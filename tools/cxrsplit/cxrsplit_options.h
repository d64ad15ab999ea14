// Command line of the cxrsplit tool.
#pragma once

#include <string>

namespace cxr::tool {

// The usage text: a printf format with one "%s" for the message.
extern const char kUsage[];

// How long a run waits for another one to let go of the crash directory,
// unless --wait says otherwise.
inline constexpr int kDefaultWaitSeconds = 30;

struct Options {
    std::string logPath;    // the crash log to read
    std::string crashPath;  // the crash directory
    int waitSeconds = kDefaultWaitSeconds;
};

// Outcome of the command line scan: when ok is false, message is what the
// usage text carries (it may be empty) and the tool ends with status 1.
struct ScanResult {
    bool ok = false;
    std::string message;
};

// Scans argv[1..argc-1] into opts: "-c dir" (repeatable, last one wins),
// "--wait SECONDS" (0 to cli::kWaitSecondsMax, the last one wins) and one
// crash log, in any order. Also refuses a missing crash log or crash
// directory, and any argument or dat file path over split::kPathMax
// characters.
ScanResult scanArguments(int argc, const char *const *argv, Options &opts);

// What the command line asks for. Only "--help" or "-h", and "--version",
// each as the sole argument, ask for the help or the version; any other
// command line, these words among others too, is a run and goes through
// scanArguments.
enum class Request { Run, Help, Version };
Request requestOf(int argc, const char *const *argv);

// The text of --help: the usage line (without a message), then the
// arguments, options and exit statuses. Ends with a line end.
std::string helpText();

}  // namespace cxr::tool
