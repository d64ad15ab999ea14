// The rules file parser and the rules' matcher, over PCRE2.
#include "title/title_rules.h"

#include <new>
#include <vector>

#include <pcre2.h>

#include "cxr_cxx/files.h"
#include "text/trim.h"

namespace cxr::title {

namespace {

// Bounds on one match, so that an expression that backtracks without end
// cannot stall a run on a long entry text: a match that reaches them
// counts as no match.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;

struct CodeFree {
    void operator()(pcre2_code *c) const { pcre2_code_free(c); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context *c) const { pcre2_match_context_free(c); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data *d) const { pcre2_match_data_free(d); }
};

// Counts one step of a match against the title's budget (an automatic
// callout comes before every item of an expression); a spent budget ends
// the match.
int countStep(pcre2_callout_block *, void *data) {
    auto *budget = static_cast<MatchBudget *>(data);
    if (budget->spent()) return PCRE2_ERROR_CALLOUT;
    ++budget->used;
    return 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A rules line's blanks: those of any line, and form feed and vertical tab.
std::string_view trim(std::string_view s) { return cxr::text::trim(s, " \t\r\f\v"); }

// The line up to its comment: a '#' at its start or after white space.
std::string_view withoutComment(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || isBlank(line[i - 1]))) return line.substr(0, i);
    return line;
}

std::string errorText(int code) {
    PCRE2_UCHAR buf[256];
    if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return "error " + std::to_string(code);
    return reinterpret_cast<const char *>(buf);
}

}  // namespace

struct Rules::Compiled {
    struct Rule {
        Verdict verdict;
        std::unique_ptr<pcre2_code, CodeFree> code;
    };
    std::vector<Rule> rules;
    std::unique_ptr<pcre2_match_context, MatchContextFree> context{pcre2_match_context_create(nullptr)};
};

Rules::Rules() : compiled_(std::make_unique<Compiled>()) {}
Rules::Rules(Rules &&) noexcept = default;
Rules &Rules::operator=(Rules &&) noexcept = default;
Rules::~Rules() = default;

std::size_t Rules::size() const { return compiled_->rules.size(); }

Rules Rules::parse(std::string_view text, const std::string &name) {
    if (text.size() > kMaxRulesBytes)
        throw RulesError(name + ": longer than " + std::to_string(kMaxRulesBytes) + " bytes");
    Rules out;
    out.text_.assign(text);
    if (out.compiled_->context == nullptr) throw RulesError(name + ": out of memory");
    pcre2_set_match_limit(out.compiled_->context.get(), kMatchLimit);
    pcre2_set_depth_limit(out.compiled_->context.get(), kDepthLimit);

    std::size_t lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        const std::string_view line = trim(withoutComment(raw));
        if (line.empty()) continue;
        const std::string where = name + ":" + std::to_string(lineNo) + ": ";
        std::size_t cut = 0;
        while (cut < line.size() && !isBlank(line[cut])) ++cut;
        const std::string_view keyword = line.substr(0, cut);
        const std::string_view pattern = trim(line.substr(cut));
        Verdict verdict;
        if (keyword == "skip")
            verdict = Verdict::Skip;
        else if (keyword == "prefix")
            verdict = Verdict::Prefix;
        else
            throw RulesError(where + "expected \"skip REGEX\" or \"prefix REGEX\", found \"" + std::string(keyword) +
                             "\"");
        if (pattern.empty()) throw RulesError(where + "\"" + std::string(keyword) + "\" without a regular expression");
        if (out.compiled_->rules.size() == kMaxRules)
            throw RulesError(where + "more than " + std::to_string(kMaxRules) + " rules");

        int code = 0;
        PCRE2_SIZE offset = 0;
        // Anchored at both ends: an expression matches an entry's whole
        // text. Every item calls out first, so that its steps are counted.
        pcre2_code *re =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_AUTO_CALLOUT, &code, &offset, nullptr);
        if (re == nullptr)
            throw RulesError(where + "bad regular expression \"" + std::string(pattern) + "\": " + errorText(code) +
                             " (at offset " + std::to_string(offset) + ")");
        // Compiled to machine code where the system allows it; the
        // interpreter answers the same otherwise.
        pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
        out.compiled_->rules.push_back({verdict, std::unique_ptr<pcre2_code, CodeFree>(re)});
    }
    return out;
}

Rules Rules::load(const std::string &path) {
    std::string text, why;
    switch (cxr::readRegularFile(path, kMaxRulesBytes, text, why)) {
        case cxr::FileRead::Ok:
            return parse(text, path);
        case cxr::FileRead::CannotOpen:
            throw RulesError(path + ": cannot open: " + why);
        case cxr::FileRead::CannotRead:
            throw RulesError(path + ": cannot read: " + why);
        case cxr::FileRead::TooLong:
            break;
    }
    throw RulesError(path + ": longer than " + std::to_string(kMaxRulesBytes) + " bytes");
}

Rules Rules::defaults() { return parse(kDefaultRulesText, "title.rules (built in)"); }

Verdict Rules::classify(std::string_view text) const {
    MatchBudget budget;
    return classify(text, budget);
}

Verdict Rules::classify(std::string_view text, MatchBudget &budget) const {
    if (compiled_->rules.empty() || budget.spent()) return Verdict::End;
    const std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create(1, nullptr));
    // The budget is this title's: the shared context is copied to point at it.
    const std::unique_ptr<pcre2_match_context, MatchContextFree> context(
        pcre2_match_context_copy(compiled_->context.get()));
    if (data == nullptr || context == nullptr) throw std::bad_alloc();
    pcre2_set_callout(context.get(), countStep, &budget);
    const auto *subject = reinterpret_cast<PCRE2_SPTR>(text.empty() ? "" : text.data());
    for (const Compiled::Rule &rule : compiled_->rules) {
        const int rc = pcre2_match(rule.code.get(), subject, text.size(), 0, 0, data.get(), context.get());
        if (rc >= 0) return rule.verdict;
        // No match, or a match that ran into its limits; a spent budget
        // leaves no rule to match.
        if (budget.spent()) return Verdict::End;
    }
    return Verdict::End;
}

}  // namespace cxr::title
