// The programs' --help: every line within the width of the terminal (80
// columns when standard output is not one), the description and each
// option's text wrapped under it, and an option shown with the name of
// its value (as the program gives it, or N for a number) in place of the
// parser's types and checks.
//
// Part of cxr_cli, a library of the programs over CLI11. Not installed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace cxr::cli {

// The width of the help: 80 when standard output is not a terminal; on a
// terminal, COLUMNS when it holds a number, else the terminal's width, at
// least 40.
std::size_t helpWidth();

// helpWidth's choice, given whether standard output is a terminal, the
// value of COLUMNS (or null) and the width the terminal reports (0 when
// it reports none).
std::size_t chooseHelpWidth(bool terminal, const char *columns, int terminalColumns);

// Lays out the help of an app in lines of at most width columns. A
// positional given an option_text is shown by that text (cxrtriage's
// "TITLE ACTION [CRASH_DIR]").
class HelpFormatter : public CLI::Formatter {
public:
    explicit HelpFormatter(std::size_t width) : width_(width) {}

    std::string make_description(const CLI::App *app) const override;
    std::string make_usage(const CLI::App *app, std::string name) const override;
    std::string make_option(const CLI::Option *opt, bool positional) const override;
    std::string make_subcommand(const CLI::App *sub) const override;
    std::string make_footer(const CLI::App *app) const override;

private:
    // left, then description wrapped in the column of the options' texts.
    std::string withDescription(std::string left, const std::string &description) const;

    std::size_t width_;
};

}  // namespace cxr::cli
