#include "cxrsplit/cxrsplit_options.h"

#include <cstdio>
#include <cstring>

#include "cli/program.h"
#include "split/crash_dir.h"
#include "split/dat_file.h"
#include "text/format.h"
#include "text/wrap.h"

namespace cxr::tool {

const char kUsage[] =
    "Usage: cxrsplit <-c crash_dir> <crashlog> Read crashes from <crashlog>, write out "
    "analyzed text files to crash_dir in a format suitable for use by bugrelay.pl. "
    "<-c crash_dir> Index unique crashes by signature in crash_dir. %s";

namespace {

using split::datPath;
using split::kPathMax;

const char kHelpBody[] =
    "Files every frame of <crashlog> that earlier runs have not read into a\n"
    "per-signature crash log under crash_dir:\n"
    "  crash_dir/<sessionType>/<major>.<minor>/bin/<XXXX-XXXX>.bin\n"
    "and keeps the place reached in crash_dir/cxrsplit.dat.\n"
    "\n"
    "Arguments:\n"
    "  crashlog       the crash log to read, exactly one; it is never changed.\n"
    "                 Name one that begins with a dash as ./-name.\n"
    "Options:\n"
    "  -c crash_dir   the crash directory, made when missing (its parent must\n"
    "                 exist); the next argument is taken even when it begins\n"
    "                 with a dash, and the last -c wins\n"
    "  --wait SECONDS wait up to SECONDS (0 to %d, default %d) while another\n"
    "                 cxrsplit works in crash_dir, then give up with status 1\n"
    "  -h, --help     print this help and exit (as the sole argument)\n"
    "  --version      print the program's version and exit (as the sole argument)\n"
    "\n"
    "One cxrsplit at a time works in a crash directory: a run holds the lock\n"
    "crash_dir/cxrsplit.lock until it ends. A crash log inside crash_dir is\n"
    "refused. Each path is limited to 254 characters.\n"
    "Exit status: 0 once the split loop ran, also when it stopped at a frame\n"
    "(reported in one line on standard error); 1 for a start-up failure.\n";

ScanResult refuse(std::string message) { return ScanResult{false, std::move(message)}; }

}  // namespace

ScanResult scanArguments(int argc, const char *const *argv, Options &opts) {
    opts = Options{};
    if (argc < 2) return refuse("");

    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--wait") == 0) {
            if (i + 1 >= argc) return refuse("--wait requires a parameter\n");
            std::string seconds = argv[++i];
            if (const std::string bad = cli::numberBetween(0, cli::kWaitSecondsMax)(seconds); !bad.empty())
                return refuse("--wait: " + bad + "\n");
            opts.waitSeconds = std::stoi(seconds);
        } else if (arg[0] == '-') {
            if (arg[1] != 'c') {
                // A lone dash formats its NUL here, so the message ends at the dash.
                char msg[32];
                std::snprintf(msg, sizeof msg, "unknown option -%c", arg[1]);
                return refuse(msg);
            }
            if (i + 1 >= argc) return refuse("-c requires a parameter\n");
            std::string dir = argv[++i];
            if (dir.size() > kPathMax) return refuse("Error: crash_dir is longer than 254 characters\n");
            opts.crashPath = std::move(dir);
        } else {
            if (!opts.logPath.empty()) return refuse("Only one crashlog can be read.\n");
            std::string log = arg;
            if (log.size() > kPathMax) return refuse("Error: crashlog path is longer than 254 characters\n");
            opts.logPath = std::move(log);
        }
    }

    if (opts.logPath.empty() || opts.crashPath.empty()) return refuse("crashlog and crash_dir must be specified");
    if (datPath(opts.crashPath).size() > kPathMax)
        return refuse("Error: datfile path " + datPath(opts.crashPath) + " is longer than 254 characters\n");
    return ScanResult{true, {}};
}

Request requestOf(int argc, const char *const *argv) {
    if (argc != 2) return Request::Run;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return Request::Help;
    if (std::strcmp(argv[1], "--version") == 0) return Request::Version;
    return Request::Run;
}

std::string helpText() {
    // The words of the usage line as a start-up failure prints it, in 80
    // columns.
    return cxr::text::wrapWords(cxr::format(kUsage, ""), 80) + "\n" +
           cxr::format(kHelpBody, cli::kWaitSecondsMax, kDefaultWaitSeconds);
}

}  // namespace cxr::tool
