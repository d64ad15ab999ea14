// Title rules: which stack entry texts a title leaves out (skip) and which
// it keeps while looking further down the stack (prefix).
//
// A rules file holds one rule a line, `skip REGEX` or `prefix REGEX`; the
// regular expression (PCRE2 syntax) must match an entry's whole text.
// Blank lines are ignored, and so is everything from a `#` that begins a
// line or follows white space (write `\#` or `[#]` for a `#` of the
// expression). The first rule whose expression matches an entry decides.
//
// A rules file holds at most kMaxRules rules in at most kMaxRulesBytes
// bytes; a longer one is refused. However many rules it holds, the title
// of one stack gets one work budget (MatchBudget): every step of every
// match, over all the entries and rules the walk tries, counts against it.
#pragma once

#include <cstdint>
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

// A rules file is a short text written by hand: a longer one, or one of
// more rules, is refused.
constexpr std::size_t kMaxRulesBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxRules = 1000;

// The work the rules may do for one title. Each step of a match (each item
// of an expression tried at a place of the text, backtracking included) is
// counted; once `limit` steps are used, no rule matches any more: the entry
// at hand ends the walk. Rules of a usual file take a few hundred steps an
// entry.
struct MatchBudget {
    static constexpr std::uint64_t kTitleSteps = 5000000;
    std::uint64_t limit = kTitleSteps;
    std::uint64_t used = 0;
    bool spent() const { return used >= limit; }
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
    // Throws RulesError for a bad line, or a text over the limits.
    static Rules parse(std::string_view text, const std::string &name);
    // The rules file at path; only a regular file is read (a fifo, a device
    // or a directory is refused, never waited for).
    static Rules load(const std::string &path);
    // The shipped default rules (share/cxr/title.rules).
    static Rules defaults();

    Rules(Rules &&) noexcept;
    Rules &operator=(Rules &&) noexcept;
    ~Rules();

    // The verdict on one text; its steps count against budget, and a spent
    // budget gives End.
    Verdict classify(std::string_view text, MatchBudget &budget) const;
    // The same with a budget of its own.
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
