#include "cli/usage_error.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace cxr::cli {

namespace {

// An argument that the parser would take for an option: a dash and more,
// and not a negative number.
bool looksLikeOption(std::string_view arg) {
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

}  // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][j]: the distance between the first i bytes of a and the first j
    // of b; a swap of two neighbours is one edit.
    const std::size_t width = b.size() + 1;
    std::vector<std::size_t> d((a.size() + 1) * width);
    auto at = [&](std::size_t i, std::size_t j) -> std::size_t & { return d[i * width + j]; };
    for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
    for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
        }
    }
    return at(a.size(), b.size());
}

std::string nearestOption(const CLI::App &app, std::string_view typed) {
    typed = typed.substr(0, typed.find('='));
    // Letters are compared without their case: -Q is nearest to -q.
    std::string bare(typed.substr(std::min(typed.find_first_not_of('-'), typed.size())));
    for (char &c : bare) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (bare.empty()) return "";
    std::string best;
    std::size_t bestDistance = std::max<std::size_t>(1, bare.size() / 3) + 1;
    auto consider = [&](const std::string &name, const std::string &shown) {
        std::string folded = name;
        for (char &c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t d = editDistance(bare, folded);
        if (d < bestDistance && shown != typed) {
            bestDistance = d;
            best = shown;
        }
    };
    for (const CLI::Option *opt : app.get_options()) {
        for (const std::string &name : opt->get_lnames()) consider(name, "--" + name);
        for (const std::string &name : opt->get_snames()) consider(name, "-" + name);
    }
    return best;
}

std::string usageMessage(const CLI::App &app, const CLI::ParseError &e) {
    // The arguments the parse could not place, in command-line order. An
    // unknown option is the fault even when the parse failed on something
    // after it (an argument it pushed out of its place, a missing one).
    const std::vector<std::string> extras = app.remaining();
    for (const std::string &arg : extras) {
        if (!looksLikeOption(arg)) continue;
        const std::string name = arg.substr(0, arg.find('='));
        const std::string near = nearestOption(app, name);
        return "unknown option " + name + (near.empty() ? "" : "; did you mean " + near + "?");
    }
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError *>(&e) != nullptr && !extras.empty())
        return "unexpected argument " + extras.front();
    // "--db: 1 required TEXT missing": a value is due.
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e) != nullptr) {
        const std::size_t colon = what.find(": ");
        if (colon != std::string::npos && what.find(" required ", colon) != std::string::npos && what.size() >= 7 &&
            what.compare(what.size() - 7, 7, "missing") == 0)
            return what.substr(0, colon) + " needs a value";
    }
    return what;
}

}  // namespace cxr::cli
