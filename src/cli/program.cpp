#include "cli/program.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cxr::cli {

std::string versionLine(const std::string &program) { return program + " " + CXR_VERSION; }

void addVersionFlag(CLI::App &app, const std::string &program) {
    app.set_version_flag("--version", versionLine(program));
}

CLI::Option *addDbOption(CLI::App &app, std::string &path) {
    return app.add_option("--db", path,
                          "the index database: an SQLite file (default: CRASH_DIR/cxrindex.db), or a PostgreSQL "
                          "server as a postgresql:// URI without a password (that comes from ~/.pgpass or "
                          "PGPASSWORD)");
}

std::optional<int> parse(CLI::App &app, int argc, char **argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    return std::nullopt;
}

bool flushStandardOutput(const std::string &program) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int err = errno;
    // A write that failed while the stream's buffer filled leaves only the
    // stream's error flag behind; its reason is gone by now.
    if (flushed && std::ferror(stdout) == 0) return true;
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", program.c_str(),
                 !flushed && err != 0 ? std::strerror(err) : "a write failed");
    return false;
}

}  // namespace cxr::cli
