#include "cli/program.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "cli/help_format.h"
#include "cli/usage_error.h"

namespace cxr::cli {

std::string versionLine(const std::string &program) { return program + " " + CXR_VERSION; }

void addVersionFlag(CLI::App &app, const std::string &program) {
    app.set_version_flag("--version", versionLine(program));
}

CLI::Option *addDbOption(CLI::App &app, std::string &path) {
    return app
        .add_option("--db", path,
                    "the index database: an SQLite file (default: CRASH_DIR/cxrindex.db), or a PostgreSQL "
                    "server as a postgresql:// URI without a password (that comes from ~/.pgpass or "
                    "PGPASSWORD)")
        ->check(nonEmpty());
}

CLI::Validator nonEmpty() {
    return CLI::Validator([](const std::string &value) { return value.empty() ? "must not be empty" : ""; }, "",
                          "NONEMPTY");
}

CLI::Validator numberBetween(int64_t min, int64_t max) {
    const std::string range = std::to_string(min) + " and " + std::to_string(max);
    return CLI::Validator(
        [min, max, range](const std::string &text) -> std::string {
            const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
            if (text.size() == sign || text.find_first_not_of("0123456789", sign) != std::string::npos)
                return "must be a whole number between " + range;
            int64_t n = 0;
            const char *first = text.data() + (text[0] == '+' ? 1 : 0);
            const auto [end, ec] = std::from_chars(first, text.data() + text.size(), n);
            if (ec != std::errc() || end != text.data() + text.size() || n < min || n > max)
                return "must be between " + range;
            return "";
        },
        "INT in [" + std::to_string(min) + " - " + std::to_string(max) + "]", "NUMBER");
}

std::optional<int> parse(CLI::App &app, int argc, char **argv) {
    app.formatter(std::make_shared<HelpFormatter>(helpWidth()));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // --help and --version: what was asked for, on standard output.
        if (e.get_exit_code() == 0) return app.exit(e) == 0 ? kExitOk : kExitUsage;
        std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", app.get_name().c_str(),
                     usageMessage(app, e).c_str());
        return kExitUsage;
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
