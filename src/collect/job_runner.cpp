#include "collect/job_runner.h"

#include <optional>
#include <vector>

#include "cli/program.h"
#include "collect/child_process.h"
#include "collect/filed_frames.h"
#include "cxr_cxx/files.h"

namespace cxr::collect {
namespace {

// Mode of a crash directory the collector makes, as cxrsplit makes it.
constexpr unsigned kDirMode = 0755;

int rank(int status) {
    if (status == cli::kExitOk) return 0;
    if (status == cli::kExitDamaged) return 1;
    return 2;
}

// What a program that did not succeed said: its last line on standard
// error, else the first on standard output (a usage text).
std::string complaint(const ChildResult &r) {
    if (std::string line = lastLine(r.err); !line.empty()) return line;
    const std::string out = r.out.substr(0, r.out.find('\n'));
    return out.empty() ? "exit status " + std::to_string(r.status) : out;
}

std::vector<std::string> indexArguments(const Job &job, int waitSeconds) {
    std::vector<std::string> args{"--wait", std::to_string(waitSeconds)};
    const std::pair<const char *, const std::string *> options[] = {
        {"--db", &job.db}, {"--source", &job.source}, {"--catalog", &job.catalog}, {"--rules", &job.rules}};
    for (const auto &[name, value] : options) {
        if (value->empty()) continue;
        args.emplace_back(name);
        args.push_back(*value);
    }
    // The crash directory is never taken for an option.
    args.emplace_back("--");
    args.push_back(job.crashDir);
    return args;
}

// cxrusage import of file into the job's index.
std::vector<std::string> usageArguments(const Job &job, const std::string &file) {
    std::vector<std::string> args{"import"};
    if (!job.db.empty()) {
        args.emplace_back("--db");
        args.push_back(job.db);
    }
    args.emplace_back("--");
    args.push_back(file);
    args.push_back(job.crashDir);
    return args;
}

// The usage step: "usage: <cxrusage's line>", or why nothing was imported.
std::pair<int, std::string> importUsage(const Job &job, const RunSettings &settings) {
    std::string file = job.usage;
    if (!job.usageCommand.empty()) {
        const std::string command = findCommand(job.usageCommand[0]);
        if (command.empty())
            return {cli::kExitUsage, "usage not imported: " + job.usageCommand[0] + " not found on PATH"};
        file = job.crashDir + "/" + kUsageOutputName;
        const std::vector<std::string> args(job.usageCommand.begin() + 1, job.usageCommand.end());
        const ChildResult run = runProgram(command, args, OutputFile{file, kUsageOutputMax});
        if (run.status != 0) return {cli::kExitUsage, "usage not imported: usage-command failed: " + complaint(run)};
    }
    const ChildResult import = runProgram(settings.usageProgram, usageArguments(job, file));
    if (import.status != 0) return {cli::kExitUsage, "usage not imported: " + complaint(import)};
    return {cli::kExitOk, "usage: " + lastLine(import.out)};
}

// The log as cxrsplit reads it: a name that begins with a dash is written
// ./-name, or it would be taken for an option.
std::string splitLogArgument(const std::string &log) { return log.starts_with('-') ? "./" + log : log; }

}  // namespace

int worseStatus(int a, int b) { return rank(a) >= rank(b) ? a : b; }

JobOutcome runJob(const Job &job, const RunSettings &settings) {
    JobOutcome outcome;
    const std::string head = job.crashDir + ": ";
    if (makeDirectory(job.crashDir, kDirMode) == DirectoryResult::Failed) {
        return {cli::kExitUsage, head + "cannot open or make the crash directory"};
    }
    std::string why;
    const std::optional<tree::DirectoryLock> lock =
        tree::DirectoryLock::acquire(job.crashDir, kCollectLock, settings.waitSeconds, why);
    if (!lock) return {cli::kExitUsage, head + "skipped: " + why};

    const LogLengths before = logLengths(job.crashDir);
    // cxrsplit takes a lock of its own: one run by hand, or by cron, may
    // hold the crash directory for a while.
    const ChildResult split = runProgram(settings.splitProgram, {"--wait", std::to_string(settings.waitSeconds), "-c",
                                                                 job.crashDir, splitLogArgument(job.log)});
    if (split.status != 0) return {cli::kExitUsage, head + "not split: " + complaint(split)};
    const int64_t filed = framesAdded(job.crashDir, before);
    outcome.line = head + "filed " + std::to_string(filed) + (filed == 1 ? " frame" : " frames");
    // cxrsplit exits 0 after stopping at a damaged frame; its one line on
    // standard error says where.
    if (std::string stop = lastLine(split.err); !stop.empty()) {
        outcome.status = cli::kExitDamaged;
        outcome.line += " (" + stop + ")";
    }

    if (!job.usage.empty() || !job.usageCommand.empty()) {
        const auto [status, line] = importUsage(job, settings);
        outcome.status = worseStatus(outcome.status, status);
        outcome.line += "; " + line;
    }

    const ChildResult index = runProgram(settings.indexProgram, indexArguments(job, settings.waitSeconds));
    outcome.status = worseStatus(outcome.status, index.status == 0                   ? cli::kExitOk
                                                 : index.status == cli::kExitDamaged ? cli::kExitDamaged
                                                                                     : cli::kExitUsage);
    outcome.line += "; " + (index.status == 0 ? lastLine(index.err) : complaint(index));
    return outcome;
}

}  // namespace cxr::collect
