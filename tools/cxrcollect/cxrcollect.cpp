// cxrcollect: for each crash directory of its configuration, files the new
// frames of the crash log into it (cxrsplit), imports its usage when it has
// any (cxrusage) and indexes the frames (cxrindex),
// under a lock per crash directory; one line per job on standard error.
//
// Exit status: the worst of the jobs' (0, 2 when damage was met, 1 when a
// job failed or was skipped); 1 for a usage error, a configuration that
// cannot be read, is malformed or names one crash directory or log twice
// or a log inside a crash directory (nothing runs), or a program not
// found. The programs it runs die with it, however it ends.
#include <cstdio>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/out_of_memory.h"
#include "cli/program.h"
#include "collect/child_process.h"
#include "collect/collect_config.h"
#include "collect/job_runner.h"

namespace {

const char *const kProgram = "cxrcollect";

}  // namespace

static int runMain(int argc, char **argv) {
    std::string configPath = cxr::collect::defaultConfigPath();
    cxr::collect::RunSettings settings;
    CLI::App app{
        "For each crash directory of the configuration, files the new frames of its crash log into it "
        "(cxrsplit), imports its usage when the job has any (cxrusage) and indexes the frames (cxrindex), one "
        "job after the other, never two runs on one crash directory at once. One line per job on standard "
        "error. A failed usage import fails the job; its crashes are indexed all the same.\n"
        "Exit status: the worst of the jobs': 0 when every job ran, 2 when damage was met, 1 when a job "
        "failed or was skipped; 1 for a configuration that cannot be read, is malformed, or names a crash "
        "directory or a log twice or a log inside a crash directory (nothing runs).",
        kProgram};
    app.add_option("--config", configPath, "the configuration file (default: " + configPath + ")");
    // cxrindex --wait takes the same range.
    cxr::cli::addNumberOption(app, "--wait", settings.waitSeconds, 0, cxr::cli::kWaitSecondsMax,
                              "seconds to wait for another cxrcollect or cxrsplit on a crash directory, and for "
                              "another cxrindex on its index, before the job is skipped (0 to 86400, default 60)");
    cxr::cli::addVersionFlag(app, kProgram);
    if (const std::optional<int> status = cxr::cli::parse(app, argc, argv)) return *status;

    cxr::collect::Config config;
    try {
        const cxr::cli::Reading reading("the configuration " + configPath);
        config = cxr::collect::loadConfig(configPath);
    } catch (const cxr::collect::ConfigError &e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return cxr::cli::kExitUsage;
    }
    if (config.jobs.empty()) {
        std::fprintf(stderr, "%s: %s: no crash directory to collect\n", kProgram, configPath.c_str());
        return cxr::cli::kExitOk;
    }
    settings.splitProgram = cxr::collect::findProgram("cxrsplit");
    settings.indexProgram = cxr::collect::findProgram("cxrindex");
    for (const std::string *program : {&settings.splitProgram, &settings.indexProgram}) {
        if (program->empty()) {
            std::fprintf(stderr, "%s: %s not found beside %s or on PATH\n", kProgram,
                         program == &settings.splitProgram ? "cxrsplit" : "cxrindex", kProgram);
            return cxr::cli::kExitUsage;
        }
    }
    for (const auto &job : config.jobs) {
        if (job.usage.empty() && job.usageCommand.empty()) continue;
        settings.usageProgram = cxr::collect::findProgram("cxrusage");
        if (settings.usageProgram.empty()) {
            std::fprintf(stderr, "%s: cxrusage not found beside %s or on PATH\n", kProgram, kProgram);
            return cxr::cli::kExitUsage;
        }
        break;
    }
    int status = cxr::cli::kExitOk;
    for (const auto &job : config.jobs) {
        const cxr::collect::JobOutcome outcome = cxr::collect::runJob(job, settings);
        std::fprintf(stderr, "%s: %s\n", kProgram, outcome.line.c_str());
        std::fflush(stderr);
        status = cxr::collect::worseStatus(status, outcome.status);
    }
    return status;
}

int main(int argc, char **argv) {
    return cxr::cli::guardMemory("cxrcollect", [&] { return runMain(argc, argv); });
}
