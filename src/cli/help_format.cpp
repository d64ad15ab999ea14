#include "cli/help_format.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "text/wrap.h"

namespace cxr::cli {

namespace {

constexpr std::size_t kNotATerminal = 80;
constexpr std::size_t kNarrowest = 40;
// Where an option's text starts, at most: room for "  --name VALUE".
constexpr std::size_t kTextColumn = 26;

// The name a value of opt is shown with: the program's, else N for a
// number, X for a decimal, and the option's long name in capitals for
// the rest (--names NAMES).
std::string valueName(const CLI::Option *opt) {
    if (!opt->get_option_text().empty()) return opt->get_option_text();
    const std::string type = opt->get_type_name();
    if (type.rfind("INT", 0) == 0 || type.rfind("UINT", 0) == 0) return "N";
    if (type.rfind("FLOAT", 0) == 0) return "X";
    const std::vector<std::string> &longNames = opt->get_lnames();
    std::string name = longNames.empty() ? "VALUE" : longNames.front();
    for (char &c : name) c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// How a positional is named in the usage line and in its list.
std::string positionalName(const CLI::Option *opt) {
    return opt->get_option_text().empty() ? opt->get_name(true, false) : opt->get_option_text();
}

}  // namespace

std::size_t chooseHelpWidth(bool terminal, const char *columns, int terminalColumns) {
    if (!terminal) return kNotATerminal;
    std::size_t width = 0;
    if (columns != nullptr && *columns != '\0' &&
        std::string_view(columns).find_first_not_of("0123456789") == std::string_view::npos &&
        std::string_view(columns).size() < 6)
        width = static_cast<std::size_t>(std::atoi(columns));
    if (width == 0 && terminalColumns > 0) width = static_cast<std::size_t>(terminalColumns);
    if (width == 0) width = kNotATerminal;
    return std::max(width, kNarrowest);
}

std::size_t helpWidth() {
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    struct winsize ws {};
    const int columns = terminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
    return chooseHelpWidth(terminal, std::getenv("COLUMNS"), columns);
}

std::string HelpFormatter::make_description(const CLI::App *app) const {
    // Each line of the description is a paragraph of its own.
    std::string out;
    const std::string description = app->get_description();
    std::string_view rest = description;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        out += text::wrapWords(rest.substr(0, end), width_);
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return out.empty() ? out : out + "\n";
}

std::string HelpFormatter::make_usage(const CLI::App *app, std::string name) const {
    std::string line = name;
    if (!app->get_options([](const CLI::Option *opt) { return opt->nonpositional(); }).empty()) line += " [OPTIONS]";
    for (const CLI::Option *opt : app->get_options([](const CLI::Option *o) { return o->get_positional(); })) {
        if (!opt->get_option_text().empty()) {
            line += " " + opt->get_option_text();
            continue;
        }
        std::string shown = positionalName(opt);
        if (opt->get_expected_max() >= CLI::detail::expected_max_vector_size) shown += "...";
        line += " " + (opt->get_required() ? shown : "[" + shown + "]");
    }
    const std::string head = "Usage: ";
    return head + text::wrapWords(line, width_, head.size(), head.size());
}

std::string HelpFormatter::make_option(const CLI::Option *opt, bool positional) const {
    std::string left = "  ";
    if (positional) {
        left += positionalName(opt);
    } else {
        std::string names = opt->get_name(false, true);  // "-h,--help"
        for (std::size_t at = names.find(','); at != std::string::npos; at = names.find(',', at + 2))
            names.replace(at, 1, ", ");
        left += names;
        if (opt->get_type_size() != 0 && opt->get_expected_max() != 0) {  // not a flag
            left += " " + valueName(opt);
            if (opt->get_expected_max() >= CLI::detail::expected_max_vector_size) left += " ...";
        }
    }
    return withDescription(left, opt->get_description());
}

std::string HelpFormatter::make_subcommand(const CLI::App *sub) const {
    return withDescription("  " + sub->get_display_name(), sub->get_description());
}

std::string HelpFormatter::withDescription(std::string left, const std::string &description) const {
    if (description.empty()) return left + "\n";
    const std::size_t column = std::min(kTextColumn, width_ / 3);
    if (left.size() + 2 <= column) {
        left.append(column - left.size(), ' ');
        return left + text::wrapWords(description, width_, column, column);
    }
    return left + "\n" + std::string(column, ' ') + text::wrapWords(description, width_, column, column);
}

std::string HelpFormatter::make_footer(const CLI::App *app) const { return text::wrapWords(app->get_footer(), width_); }

}  // namespace cxr::cli
