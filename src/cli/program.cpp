#include "cli/program.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace cxr::cli {

std::string versionLine(const std::string &program) { return program + " " + CXR_VERSION; }

void addVersionFlag(CLI::App &app, const std::string &program) {
    app.set_version_flag("--version", versionLine(program));
}

namespace {

// CLI11's help with its long lines broken: a line that begins with a blank
// (an option, a positional) goes on in the description column, any other
// at the start of the line.
class WrappingFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App *app, std::string name, CLI::AppFormatMode mode) const override {
        const std::string text = CLI::Formatter::make_help(app, std::move(name), mode);
        std::string out;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            wrapLine(std::string_view(text).substr(start, end - start), out);
            start = end + 1;
        }
        return out;
    }

private:
    void wrapLine(std::string_view line, std::string &out) const {
        const std::size_t indent = line.starts_with(' ') ? get_column_width() : 0;
        std::size_t taken = 0;  // of the line, written out
        bool first = true;
        while (true) {
            const std::size_t room = kHelpColumns - (first ? 0 : indent);
            std::string_view rest = line.substr(taken);
            if (!first) rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
            if (!first) out.append(indent, ' ');
            if (rest.size() <= room) {
                out.append(rest);
                out += '\n';
                return;
            }
            std::size_t cut = rest.rfind(' ', room);
            // A word longer than the room stays whole.
            if (cut == std::string_view::npos || cut == 0 ||
                rest.substr(0, cut).find_first_not_of(' ') == std::string_view::npos)
                cut = std::min(rest.find(' ', room), rest.size());
            out.append(rest.substr(0, cut));
            out += '\n';
            taken = line.size() - rest.size() + cut;
            if (taken >= line.size()) return;
            first = false;
        }
    }
};

}  // namespace

void wrapHelp(CLI::App &app) { app.formatter(std::make_shared<WrappingFormatter>()); }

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
