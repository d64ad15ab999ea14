// Title rules: which stack entry texts a title leaves out (skip) and which
// it keeps while looking further down the stack (prefix).
//
// A rules file holds one rule a line, `skip REGEX` or `prefix REGEX`; the
// regular expression (PCRE2 syntax) must match an entry's whole text.
// Blank lines are ignored, and so is everything from a `#` that begins a
// line or follows white space (write `\#` or `[#]` for a `#` of the
// expression). The first rule whose expression matches an entry decides.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cxr::title {

// A rules file that cannot be read or holds a bad line; the message names
// the file and the line ("title.rules:3: ...").
class RulesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the rules say about one entry text.
enum class Verdict {
    Skip,    // left out of the title; the walk goes on
    Prefix,  // kept; the walk goes on
    End,     // kept, and the walk ends (no rule matches)
};

class Rules {
public:
    // Rules given as text; name stands for the file in error messages.
    static Rules parse(std::string_view text, const std::string &name);
    // The rules file at path.
    static Rules load(const std::string &path);
    // The shipped default rules (share/cxr/title.rules).
    static Rules defaults();

    Rules(Rules &&) noexcept;
    Rules &operator=(Rules &&) noexcept;
    ~Rules();

    Verdict classify(std::string_view text) const;
    // The text the rules were parsed from, byte for byte.
    const std::string &text() const { return text_; }
    std::size_t size() const;

private:
    struct Compiled;
    Rules();
    std::unique_ptr<Compiled> compiled_;
    std::string text_;
};

// The text of share/cxr/title.rules, compiled in.
extern const char kDefaultRulesText[];

}  // namespace cxr::title
