#include "collect/config_paths.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "cxr_cxx/files.h"

namespace cxr::collect {
namespace {

namespace fs = std::filesystem;

// Where a spelling leads: its real path, and the file there when there
// is one.
struct Place {
    fs::path real;
    std::optional<FileIdentity> id;
};

Place placeOf(const fs::path &spelled) {
    std::error_code ec;
    fs::path path = fs::absolute(spelled, ec);
    if (ec) path = spelled;
    fs::path real = fs::weakly_canonical(path, ec);
    real = (ec ? path : real).lexically_normal();
    // "/x/d/" is "/x/d".
    if (!real.has_filename() && real.has_relative_path()) real = real.parent_path();
    Place place{real, std::nullopt};
    if (FileIdentity id; fileIdentity(real.string(), id)) place.id = id;
    return place;
}

bool samePlace(const Place &a, const Place &b) { return a.id && b.id ? *a.id == *b.id : a.real == b.real; }

// Whether the log lies below the directory: one of the folders that hold
// it (its real path cut back a name at a time) is the directory.
bool inside(const Place &log, const Place &dir) {
    for (fs::path up = log.real.parent_path(); up.has_relative_path(); up = up.parent_path()) {
        if (up == dir.real) return true;
        if (FileIdentity id; dir.id && fileIdentity(up.string(), id) && id == *dir.id) return true;
    }
    return log.real.has_relative_path() && !dir.real.has_relative_path();  // below "/"
}

// One path the file names, where.
struct Mention {
    enum class Kind { Dir, Log } kind;
    int line;
    std::string spelled;
    Place place;
};

std::string lineText(int line) { return "line " + std::to_string(line); }

// What is wrong with the later mention b beside the earlier a; empty when
// nothing is.
std::string clash(const Mention &a, const Mention &b) {
    using Kind = Mention::Kind;
    const std::string what = b.kind == Kind::Dir ? "crash directory " : "log ";
    if (a.kind == b.kind && samePlace(a.place, b.place))
        return what + b.spelled + " is " + a.spelled + " of " + lineText(a.line) + " under another name";
    if (a.kind == Kind::Dir && b.kind == Kind::Log && inside(b.place, a.place))
        return "log " + b.spelled + " lies inside crash directory " + a.spelled + " of " + lineText(a.line);
    if (a.kind == Kind::Log && b.kind == Kind::Dir && inside(a.place, b.place))
        return "crash directory " + b.spelled + " holds log " + a.spelled + " of " + lineText(a.line);
    return {};
}

}  // namespace

void checkConfigPaths(const Config &config, const std::string &fileName) {
    std::vector<Mention> mentions;
    for (const Job &job : config.jobs) {
        mentions.push_back({Mention::Kind::Dir, job.line, job.crashDir, placeOf(job.crashDir)});
        mentions.push_back({Mention::Kind::Log, job.logLine, job.log, placeOf(job.log)});
    }
    std::stable_sort(mentions.begin(), mentions.end(),
                     [](const Mention &a, const Mention &b) { return a.line < b.line; });
    for (std::size_t later = 1; later < mentions.size(); ++later) {
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            if (const std::string what = clash(mentions[earlier], mentions[later]); !what.empty())
                throw ConfigError(fileName + ":" + std::to_string(mentions[later].line) + ": " + what);
        }
    }
}

}  // namespace cxr::collect
