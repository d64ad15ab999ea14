// The rules file: its syntax, whole-text matching, errors naming the file
// and the line, and the shipped default rules against the frames they are
// written for.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/map_test_util.h"
#include "title/title_maker.h"
#include "title/title_rules.h"

namespace {

using cxr::title::Rules;
using cxr::title::RulesError;
using cxr::title::Verdict;

struct ClassifyCase {
    const char *what;
    const char *rules;
    const char *text;
    Verdict verdict;
};

const ClassifyCase kClassify[] = {
    {"skip rule", "skip abort\n", "abort", Verdict::Skip},
    {"prefix rule", "prefix memcpy\n", "memcpy", Verdict::Prefix},
    {"no rule matches", "skip abort\nprefix memcpy\n", "main", Verdict::End},
    {"match is anchored at the start", "skip abort\n", "xabort", Verdict::End},
    {"match is anchored at the end", "skip abort\n", "abortx", Verdict::End},
    {"each alternative matches whole", "skip a|b\n", "ab", Verdict::End},
    {"an alternative matches whole", "skip a|ab\n", "ab", Verdict::Skip},
    {"first matching rule decides", "prefix m.*\nskip memcpy\n", "memcpy", Verdict::Prefix},
    {"comment lines and blank lines", "# skip main\n\n   \n\t# indented comment\nskip abort\n", "main", Verdict::End},
    {"comment after the expression", "skip abort   # why it goes\n", "abort", Verdict::Skip},
    {"escaped hash is part of the expression", "skip a\\#b\n", "a#b", Verdict::Skip},
    {"hash in a class is part of the expression", "skip a[#]b\n", "a#b", Verdict::Skip},
    {"hash right after text is part of the expression", "skip a#b\n", "a#b", Verdict::Skip},
    {"white space around keyword and expression", "  skip\t  abort  \r\n", "abort", Verdict::Skip},
    {"CRLF line ends", "skip abort\r\nprefix memcpy\r\n", "memcpy", Verdict::Prefix},
    {"last line without line end", "skip abort", "abort", Verdict::Skip},
    {"inline flags", "skip (?i)kernel32\\.dll@0x[0-9a-f]+\n", "KERNEL32.DLL@0x1a2f", Verdict::Skip},
    {"case matters without the flag", "skip kernel32\\.dll\n", "KERNEL32.dll", Verdict::End},
    {"bytes that are not UTF-8", "skip a.b\n",
     "a\xff"
     "b",
     Verdict::Skip},
    {"empty rules", "", "abort", Verdict::End},
};

class RulesClassify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(RulesClassify, GivesTheVerdict) {
    const ClassifyCase &c = GetParam();
    EXPECT_EQ(Rules::parse(c.rules, "t.rules").classify(c.text), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(Table, RulesClassify, ::testing::ValuesIn(kClassify), cxr::test::caseName<ClassifyCase>);

struct ErrorCase {
    const char *what;
    const char *rules;
    const char *message;  // the whole message, after "t.rules:"
};

const ErrorCase kErrors[] = {
    {"unknown keyword", "skip a\nkeep main\n", "2: expected \"skip REGEX\" or \"prefix REGEX\", found \"keep\""},
    {"keyword in capitals", "SKIP a\n", "1: expected \"skip REGEX\" or \"prefix REGEX\", found \"SKIP\""},
    {"skip without expression", "# rules\n\nskip   # nothing\n", "3: \"skip\" without a regular expression"},
    {"prefix without expression", "prefix\n", "1: \"prefix\" without a regular expression"},
    {"bad expression", "skip a\n\nprefix memcpy(\n",
     "3: bad regular expression \"memcpy(\": missing closing parenthesis (at offset 7)"},
    {"bad class", "skip [z-a]\n",
     "1: bad regular expression \"[z-a]\": range out of order in character class (at offset 3)"},
    {"hash after blank starts a comment inside a class", "skip a[ #]\n",
     "1: bad regular expression \"a[\": missing terminating ] for character class (at offset 2)"},
};

class RulesErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RulesErrors, NameTheFileAndLine) {
    const ErrorCase &c = GetParam();
    try {
        Rules::parse(c.rules, "t.rules");
        FAIL() << "no error";
    } catch (const RulesError &e) {
        EXPECT_EQ(std::string(e.what()), std::string("t.rules:") + c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RulesErrors, ::testing::ValuesIn(kErrors), cxr::test::caseName<ErrorCase>);

TEST(RulesFile, LoadsTheFileAndKeepsItsText) {
    cxr::test::TempDir dir;
    const std::string text = "# why\nskip abort # handler\nprefix memcpy\n";
    cxr::test::writeFile(dir.file("a.rules"), text);
    const Rules rules = Rules::load(dir.file("a.rules"));
    EXPECT_EQ(rules.text(), text);
    EXPECT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules.classify("abort"), Verdict::Skip);

    cxr::test::writeFile(dir.file("bad.rules"), "skip abort\nskip (\n");
    EXPECT_THROW(
        {
            try {
                Rules::load(dir.file("bad.rules"));
            } catch (const RulesError &e) {
                EXPECT_EQ(std::string(e.what()).rfind(dir.file("bad.rules") + ":2: bad regular expression", 0), 0u)
                    << e.what();
                throw;
            }
        },
        RulesError);
}

TEST(RulesFile, MissingAndOversizedFilesAreErrors) {
    cxr::test::TempDir dir;
    try {
        Rules::load(dir.file("none.rules"));
        FAIL() << "no error";
    } catch (const RulesError &e) {
        EXPECT_EQ(std::string(e.what()), dir.file("none.rules") + ": cannot open: No such file or directory");
    }
    cxr::test::writeFile(dir.file("big.rules"), std::string(2 << 20, '#'));
    EXPECT_THROW(Rules::load(dir.file("big.rules")), RulesError);
}

TEST(RulesMatch, ABacktrackingExpressionGivesUpAsNoMatch) {
    // Exponential backtracking on a text that does not match (the end
    // anchor fails after every way of splitting the a's): the match limit
    // ends it, and the entry counts as not matched.
    const Rules rules = Rules::parse("skip (a+)+b\n", "t.rules");
    EXPECT_EQ(rules.classify(std::string(60, 'a') + "bc"), Verdict::End);
    EXPECT_EQ(rules.classify("aaab"), Verdict::Skip);
}

// Rules that each backtrack without end on an entry share one budget for
// the whole title: however many there are, the work stays within it, and
// once it is spent the entry at hand ends the walk.
TEST(RulesBudget, ManyBacktrackingRulesShareOneBudgetPerTitle) {
    std::string text;
    // Each alternative keeps PCRE2 from ruling the match out before it
    // starts (no letter is required), so every rule backtracks.
    for (int i = 0; i < 400; ++i) text += "skip (a+)+b|x" + std::to_string(i) + "\n";
    text += "skip a+c\n";
    const Rules rules = Rules::parse(text, "t.rules");
    const std::vector<std::string> stack{std::string(40, 'a') + "c", "aaac", "main"};

    cxr::title::MatchBudget budget;
    EXPECT_EQ(cxr::title::titleOfTexts(stack, rules, budget), stack[0]);
    EXPECT_TRUE(budget.spent());
    EXPECT_EQ(budget.used, budget.limit);
    EXPECT_EQ(budget.limit, cxr::title::MatchBudget::kTitleSteps);

    // A smaller budget is spent on the very first rule; the walk ends there.
    cxr::title::MatchBudget small{1000};
    EXPECT_EQ(rules.classify("aaaaaaaaaaaaaaaaaaaaaaaaac", small), Verdict::End);
    EXPECT_EQ(small.used, 1000u);
    EXPECT_EQ(rules.classify("abc", small), Verdict::End);  // nothing left for any rule
    EXPECT_EQ(small.used, 1000u);

    // Without the backtracking rules the same stack is titled by its rule,
    // in a small part of the budget, counted over both entries it tried.
    const Rules plain = Rules::parse("skip a+c\n", "t.rules");
    cxr::title::MatchBudget one, both;
    EXPECT_EQ(plain.classify(stack[0], one), Verdict::Skip);
    EXPECT_EQ(cxr::title::titleOfTexts(stack, plain, both), "main");
    EXPECT_GT(one.used, 0u);
    EXPECT_GT(both.used, one.used);
    EXPECT_LT(both.used, 1000u);
}

TEST(RulesFile, MoreRulesThanTheMostAreRefused) {
    std::string text;
    for (std::size_t i = 0; i < cxr::title::kMaxRules; ++i) text += "skip f" + std::to_string(i) + "\n";
    EXPECT_EQ(Rules::parse(text, "t.rules").size(), cxr::title::kMaxRules);
    text += "# one more\nprefix g\n";
    try {
        Rules::parse(text, "t.rules");
        FAIL() << "no error";
    } catch (const RulesError &e) {
        EXPECT_EQ(std::string(e.what()), "t.rules:" + std::to_string(cxr::title::kMaxRules + 2) + ": more than " +
                                             std::to_string(cxr::title::kMaxRules) + " rules");
    }
    EXPECT_THROW(Rules::parse(std::string(cxr::title::kMaxRulesBytes + 1, '#'), "t.rules"), RulesError);
}

// The shipped rules against the frames of Windows clients they are written for.
struct DefaultCase {
    const char *text;
    Verdict verdict;
};

const DefaultCase kDefaults[] = {
    {"abort", Verdict::Skip},
    {"_abort", Verdict::Skip},
    {"_raise", Verdict::Skip},
    {"_assert", Verdict::Skip},
    {"_wassert", Verdict::Skip},
    {"__wassert", Verdict::Skip},
    {"_CrtDbgReportW", Verdict::Skip},
    {"__invalid_parameter_noinfo", Verdict::Skip},
    {"__invoke_watson", Verdict::Skip},
    {"__purecall", Verdict::Skip},
    {"___report_gsfailure", Verdict::Skip},
    {"@__security_check_cookie@4", Verdict::Skip},
    {"?terminate@@YAXXZ", Verdict::Skip},
    {"__CxxThrowException@8", Verdict::Skip},
    {"_CxxThrowException", Verdict::Skip},
    {"_RaiseException@16", Verdict::Skip},
    {"___CxxFrameHandler3", Verdict::Skip},
    {"_UnhandledExceptionFilter@4", Verdict::Skip},
    {"KiUserExceptionDispatcher", Verdict::Skip},
    {"_DebugBreak", Verdict::Skip},
    {"ntdll.dll@0x4f2a1", Verdict::Skip},
    {"KERNELBASE.dll@0x10b1c", Verdict::Skip},
    {"kernel32.dll@0x12a4f", Verdict::Skip},
    {"msvcr80.dll@0x2e3f", Verdict::Skip},
    {"MSVCP140.dll@0x1234", Verdict::Skip},
    {"ucrtbase.dll@0x7f00", Verdict::Skip},
    {"_memcpy", Verdict::Prefix},
    {"memset", Verdict::Prefix},
    {"_memmove_s", Verdict::Prefix},
    {"_strncpy", Verdict::Prefix},
    {"_wcslen", Verdict::Prefix},
    {"_strcat_s", Verdict::Prefix},
    {"_malloc", Verdict::Prefix},
    {"_free_dbg", Verdict::Prefix},
    {"realloc", Verdict::Prefix},
    {"__heap_alloc", Verdict::Prefix},
    {"__nh_malloc", Verdict::Prefix},
    {"_HeapAlloc@12", Verdict::Prefix},
    {"RtlFreeHeap", Verdict::Prefix},
    {"??2@YAPAXI@Z", Verdict::Prefix},
    {"??_V@YAXPAX@Z", Verdict::Prefix},
    {"operator new[]", Verdict::Prefix},
    {"_sprintf", Verdict::Prefix},
    {"__vsnprintf", Verdict::Prefix},
    {"__output_l", Verdict::Prefix},
    // Frames of the game itself end the title.
    {"PhysicsStep", Verdict::End},
    {"?Update@World@@QAEXM@Z", Verdict::End},
    {"game.exe@0x1850", Verdict::End},
    {"engine.dll@0x3f20", Verdict::End},
    {"@0x7c812afb", Verdict::End},
    {"aborted", Verdict::End},
    {"memcpy_fast_path_of_game", Verdict::End},
    {"ntdll.dll", Verdict::End},
};

TEST(DefaultRules, ClassifyTheUsualFrames) {
    const Rules rules = Rules::defaults();
    EXPECT_GT(rules.size(), 0u);
    for (const DefaultCase &c : kDefaults) EXPECT_EQ(rules.classify(c.text), c.verdict) << c.text;
}

TEST(DefaultRules, AreTheShippedFile) {
    const std::string shipped = cxr::test::readFile(std::string(CXR_SOURCE_DIR) + "/share/cxr/title.rules");
    EXPECT_EQ(Rules::defaults().text(), shipped);
    // Every rule line carries a comment that says why.
    std::size_t pos = 0;
    while (pos < shipped.size()) {
        const std::size_t end = shipped.find('\n', pos);
        const std::string line = shipped.substr(pos, end - pos);
        pos = end == std::string::npos ? shipped.size() : end + 1;
        if (line.rfind("skip ", 0) == 0 || line.rfind("prefix ", 0) == 0) {
            EXPECT_NE(line.find(" # "), std::string::npos) << line;
        }
    }
}

}  // namespace
