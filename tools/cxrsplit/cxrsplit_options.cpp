#include "cxrsplit_options.h"

#include <cstdio>

namespace cxrsplit {

const char kUsage[] =
    "Usage: cxrsplit <-c crash_dir> <crashlog> Read crashes from <crashlog>, write out "
    "analyzed text files to crash_dir in a format suitable for use by bugrelay.pl. "
    "<-c crash_dir> Index unique crashes by signature in crash_dir. %s";

namespace {

ScanResult refuse(std::string message) { return ScanResult{false, std::move(message)}; }

}  // namespace

ScanResult scanArguments(int argc, const char *const *argv, Options &opts)
{
    opts = Options{};
    if (argc < 2) return refuse("");

    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] == '-') {
            if (arg[1] != 'c') {
                // A lone dash formats its NUL here, so the message ends at the dash.
                char msg[32];
                std::snprintf(msg, sizeof msg, "unknown option -%c", arg[1]);
                return refuse(msg);
            }
            if (i + 1 >= argc) return refuse("-c requires a parameter\n");
            std::string dir = argv[++i];
            if (dir.size() > kPathMax)
                return refuse("Error: crash_dir is longer than 254 characters\n");
            opts.crashPath = std::move(dir);
        } else {
            if (!opts.logPath.empty()) return refuse("Only one crashlog can be read.\n");
            std::string log = arg;
            if (log.size() > kPathMax)
                return refuse("Error: crashlog path is longer than 254 characters\n");
            opts.logPath = std::move(log);
        }
    }

    if (opts.logPath.empty() || opts.crashPath.empty())
        return refuse("crashlog and crash_dir must be specified");
    if (datPath(opts.crashPath).size() > kPathMax)
        return refuse("Error: datfile path " + datPath(opts.crashPath) +
                      " is longer than 254 characters\n");
    return ScanResult{true, {}};
}

std::string datPath(const std::string &crashPath) { return crashPath + "/" + kDatName; }

}  // namespace cxrsplit
