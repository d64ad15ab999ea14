// The programs' command lines end to end: an empty path or name, a
// number out of range, a mistyped option, a missing value and an unknown
// one are usage errors that say so under the program's name (and change
// nothing), every --help fits 80 columns or the terminal it is printed
// on, and the database a --db value names is chosen by its scheme in any
// case, with no password in any message, however it is spelt; cxrtop
// says how to make an index only where there is none.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/index_tree.h"

namespace fs = std::filesystem;
using namespace cxr::test;

namespace {

class CommandLine : public ::testing::Test {
protected:
    cxr::test::TempDir dir;
    std::string crash = dir.file("crash");
    std::string log = std::string(CXR_SOURCE_DIR) + "/examples/crash.log";

    void SetUp() override { ASSERT_TRUE(cxr::examples::appendToTree(crash, manyBuilds(2))); }
};

TEST_F(CommandLine, EmptyPathsAndNumbersOutOfRangeAreUsageErrors) {
    const std::string top = CXRTOP_BIN, index = CXRINDEX_BIN, dump = CXRDUMP_BIN, collect = CXRCOLLECT_BIN;
    const std::string html = dir.file("site");
    const struct Case {
        std::vector<std::string> argv;
        std::string err;  // the line standard error begins with
    } cases[] = {
        {{top, "--html", "", crash}, "--html: must not be empty"},
        {{top, "--db", ""}, "--db: must not be empty"},
        {{top, "--db", "", crash}, "--db: must not be empty"},
        {{top, ""}, "CRASH_DIR: must not be empty"},
        {{top, "--source", "", crash}, "--source: must not be empty"},
        {{top, "--html", html, "--catalog", "", crash}, "--catalog: must not be empty"},
        {{top, "--limit", "99999999999999999999", crash}, "--limit: must be between 0 and 1000000000"},
        {{top, "--limit", "-1", crash}, "--limit: must be between 0 and 1000000000"},
        {{top, "--limit", "1000000001", crash}, "--limit: must be between 0 and 1000000000"},
        {{top, "--limit", "-99999999999999999999", crash}, "--limit: must be between 0 and 1000000000"},
        {{top, "--limit", "1e3", crash}, "--limit: must be a whole number between 0 and 1000000000"},
        {{top, "--limit", "", crash}, "--limit: must be a whole number between 0 and 1000000000"},
        {{top, "--limit", "0x10", crash}, "--limit: must be a whole number between 0 and 1000000000"},
        {{top, "--session", "65536", crash}, "--session: must be between 0 and 65535"},
        {{top, "--session", "-1", crash}, "--session: must be between 0 and 65535"},
        {{index, ""}, "CRASH_DIR: must not be empty"},
        {{index, "--db", "", crash}, "--db: must not be empty"},
        {{index, "--source", "", crash}, "--source: must not be empty"},
        {{index, "--drop-source", "", crash}, "--drop-source: must not be empty"},
        {{index, "--catalog", "", crash}, "--catalog: must not be empty"},
        {{index, "--rules", "", crash}, "--rules: must not be empty"},
        {{index, "--wait", "-1", crash}, "--wait: must be between 0 and 86400"},
        {{index, "--wait", "18446744073709551616", crash}, "--wait: must be between 0 and 86400"},
        {{index, "--wait", "2.5", crash}, "--wait: must be a whole number between 0 and 86400"},
        // The collector passes its wait on to cxrindex: the same range.
        {{collect, "--wait", "86401"}, "--wait: must be between 0 and 86400"},
        {{dump, ""}, "LOG: must not be empty"},
        {{dump, "--catalog", "", log}, "--catalog: must not be empty"},
        {{dump, "--title", "--rules", "", log}, "--rules: must not be empty"},
    };
    for (const Case &c : cases) {
        std::string what;
        for (size_t i = 1; i < c.argv.size(); ++i) what += " '" + c.argv[i] + "'";
        const Outcome o = runProgram(c.argv);
        EXPECT_EQ(o.status, 1) << what << ": " << o.err;
        EXPECT_EQ(o.out, "") << what;
        const std::string line = fs::path(c.argv[0]).filename().string() + ": " + c.err + "\n";
        EXPECT_EQ(o.err.rfind(line, 0), 0u) << what << ": " << o.err;
        // No number longer than the range's own.
        EXPECT_FALSE(std::regex_search(o.err, std::regex("[0-9]{21}"))) << what << ": " << o.err;
        // Nothing was indexed or written.
        EXPECT_FALSE(fs::exists(crash + "/cxrindex.db")) << what;
        EXPECT_FALSE(fs::exists(html)) << what;
    }
    // The bounds themselves are taken.
    EXPECT_EQ(runProgram({index, "--wait", "86400", crash}).status, 0);
    for (const char *limit : {"0", "1000000000", "+3"}) {
        const Outcome o = runProgram({top, "--limit", limit, crash});
        EXPECT_EQ(o.status, 0) << limit << ": " << o.err;
    }
    // No such crash, but a good number.
    const Outcome last = runProgram({top, "--session", "65535", crash});
    EXPECT_EQ(last.err.rfind("cxrtop: no crash in the index matches", 0), 0u) << last.err;
}

// For every program, a mistyped option, an option without its value and
// a value it does not know: one line that starts with the program's name,
// names the bad argument alone (not the good ones around it) and, for a
// slip, the option meant; nothing else is done. cxrsplit keeps its own
// usage text on standard output.
TEST_F(CommandLine, OptionErrorsNameTheProgramAndTheBadArgument) {
    const std::string top = CXRTOP_BIN, index = CXRINDEX_BIN, dump = CXRDUMP_BIN, collect = CXRCOLLECT_BIN,
                      triage = CXRTRIAGE_BIN, split = CXRSPLIT_BIN;
    const std::string conf = dir.file("collect.conf");
    const struct Case {
        std::vector<std::string> argv;
        std::string line;  // the first line of standard error
    } cases[] = {
        {{top, crash, "--catlog", "x"}, "cxrtop: unknown option --catlog; did you mean --catalog?"},
        {{top, "--catlog", "x", crash}, "cxrtop: unknown option --catlog; did you mean --catalog?"},
        {{top, crash, "--limt=3"}, "cxrtop: unknown option --limt; did you mean --limit?"},
        {{top, crash, "--limit"}, "cxrtop: --limit needs a value"},
        {{top, "--group", "day", crash}, "cxrtop: --group: day not in {title,signature}"},
        {{top, crash, "extra"}, "cxrtop: unexpected argument extra"},
        {{index, crash, "--sorces"}, "cxrindex: unknown option --sorces; did you mean --sources?"},
        {{index, crash, "-Q"}, "cxrindex: unknown option -Q; did you mean -q?"},
        {{index, crash, "--wait"}, "cxrindex: --wait needs a value"},
        {{index, "--seen-at", "yesterday", crash},
         "cxrindex: --seen-at: wants a UTC time, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, not \"yesterday\""},
        {{triage, "T", "resolve", crash, "--inn", "1.2"}, "cxrtriage: unknown option --inn; did you mean --in?"},
        {{triage, "T", "resolve", crash, "--in"}, "cxrtriage: --in needs a value"},
        {{triage, "T", "frobnicate", crash},
         "cxrtriage: unknown action \"frobnicate\"; one of resolve, ignore, reopen, note, link"},
        {{dump, "--offest", "3", log}, "cxrdump: unknown option --offest; did you mean --offset?"},
        {{dump, log, "--catalog"}, "cxrdump: --catalog needs a value"},
        {{dump, "--offset", "x", log}, "cxrdump: --offset: must be a whole number between 0 and 9223372036854775807"},
        {{collect, "--confg", conf}, "cxrcollect: unknown option --confg; did you mean --config?"},
        {{collect, "--config"}, "cxrcollect: --config needs a value"},
        {{collect, "--wait", "soon"}, "cxrcollect: --wait: must be a whole number between 0 and 86400"},
    };
    for (const Case &c : cases) {
        std::string what;
        for (size_t i = 1; i < c.argv.size(); ++i) what += " '" + c.argv[i] + "'";
        const Outcome o = runProgram(c.argv);
        EXPECT_EQ(o.status, 1) << what << ": " << o.err;
        EXPECT_EQ(o.out, "") << what;
        EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.line) << what;
        EXPECT_FALSE(fs::exists(crash + "/cxrindex.db")) << what;
    }
    for (const auto &[argv, message] :
         {std::pair<std::vector<std::string>, std::string>{{split, "-x"}, "unknown option -x"},
          {{split, "-c"}, "-c requires a parameter"},
          {{split, "-c", crash, log, log}, "Only one crashlog can be read."}}) {
        const Outcome o = runProgram(argv);
        EXPECT_EQ(o.status, 1) << message;
        EXPECT_EQ(o.out.rfind("Usage: cxrsplit ", 0), 0u) << o.out;
        EXPECT_NE(o.out.find(message), std::string::npos) << o.out;
    }
}

// Every program's --help, when standard output is not a terminal, fits 80
// columns and shows no type of the parser's.
TEST_F(CommandLine, HelpFitsEightyColumns) {
    for (const char *program : {CXRTOP_BIN, CXRINDEX_BIN, CXRTRIAGE_BIN, CXRDUMP_BIN, CXRCOLLECT_BIN, CXRSPLIT_BIN}) {
        const Outcome o = runProgram({program, "--help"});
        EXPECT_EQ(o.status, 0) << program << ": " << o.err;
        EXPECT_NE(o.out.find("--help"), std::string::npos) << program;
        std::istringstream lines(o.out);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << program << ": " << line;
        for (const char *noise :
             {"--db TEXT", "TEXT:", "INT", "FLOAT", ":FILE", "9223372036854775807", "Needs:", "Excludes:"})
            EXPECT_EQ(o.out.find(noise), std::string::npos) << program << ": " << noise;
    }
    // cxrcollect reads its configuration from the installed sysconfdir
    // by default, and says so.
    const Outcome collect = runProgram({CXRCOLLECT_BIN, "--help"});
    std::string flat;
    for (char c : collect.out)
        if (!(std::isspace(static_cast<unsigned char>(c)) && (flat.empty() || flat.back() == ' ')))
            flat += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    EXPECT_NE(flat.find(std::string("(default: ") + CXR_SYSCONFDIR + "/cxr/collect.conf)"), std::string::npos) << flat;
    // cxrtriage names its positionals.
    const Outcome triage = runProgram({CXRTRIAGE_BIN, "--help"});
    EXPECT_NE(triage.out.find("Usage: cxrtriage [OPTIONS] TITLE ACTION [CRASH_DIR]\n"), std::string::npos)
        << triage.out;
}

// What program --help prints on a terminal of the given width, with
// COLUMNS as given (null: unset); empty when no terminal could be made.
std::string helpOnTerminal(const char *program, unsigned short columns, const char *columnsVariable) {
    struct winsize size {};
    size.ws_row = 50;
    size.ws_col = columns;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return "";
    const pid_t pid = fork();
    if (pid == 0) {
        if (columnsVariable == nullptr)
            unsetenv("COLUMNS");
        else
            setenv("COLUMNS", columnsVariable, 1);
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(slave, 1) < 0 || dup2(null, 2) < 0) _exit(126);
        close(master);
        execl(program, program, "--help", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(slave);
    std::string out;
    char buf[4096];
    // The terminal ends each line in \r\n; the read fails once the
    // program is gone.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] != '\r') out += buf[i];
    close(master);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
    return out;
}

// The longest line of text.
std::size_t widestLine(const std::string &text) {
    std::size_t widest = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) widest = std::max(widest, line.size());
    return widest;
}

TEST(HelpOnATerminal, WrapsToItsWidthOrToColumns) {
    const struct Case {
        unsigned short terminal;
        const char *columns;
        std::size_t width;  // what the help fills, and does not pass
    } cases[] = {{60, nullptr, 60}, {132, nullptr, 132}, {132, "100", 100}, {20, nullptr, 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.terminal);
        const std::string help = helpOnTerminal(CXRTOP_BIN, c.terminal, c.columns);
        ASSERT_NE(help.find("--catalog"), std::string::npos) << help;
        EXPECT_LE(widestLine(help), c.width) << help;
        // Long texts fill the lines: a wider terminal is used.
        EXPECT_GT(widestLine(help), c.width - 10) << help;
    }
}

TEST_F(CommandLine, NoMessagePrintsAPasswordHoweverTheDbValueIsSpelt) {
    // 127.0.0.1 port 1: nothing listens there, and nothing leaves the host.
    const std::string secret = "Wh1sper";
    const std::vector<std::string> places = {
        "POSTGRESQL://u:" + secret + "@127.0.0.1:1/db",
        "PostgreSQL://u:" + secret + "@127.0.0.1:1/db",
        "Postgres://127.0.0.1:1/db?sslmode=disable&password=" + secret,
        "postgres://u:%57h1sper@127.0.0.1:1/db",
        "postgresql://u:" + secret + "@127.0.0.1:1/db",
        "postgresql:/u:" + secret + "@127.0.0.1:1/db",
        "postgres:u:" + secret + "@127.0.0.1:1/db",
        "mysql://u:" + secret + "@127.0.0.1:1/db",
        "host=127.0.0.1 port=1 password=" + secret,
        "host=127.0.0.1 PASSWORD = '" + secret + " x'",
    };
    for (const std::string &place : places) {
        for (const std::vector<std::string> &argv : {std::vector<std::string>{CXRTOP_BIN, "--db", place},
                                                     {CXRINDEX_BIN, "--db", place, crash},
                                                     {CXRINDEX_BIN, "--sources", "--db", place},
                                                     {CXRINDEX_BIN, "--drop-source", "s", "--db", place}}) {
            const Outcome o = runProgram(argv);
            EXPECT_EQ(o.status, 1) << place << ": " << o.err;
            EXPECT_NE(o.err, "") << place;
            for (const std::string &shown : {o.out, o.err}) {
                EXPECT_EQ(shown.find(secret), std::string::npos) << argv[1] << " " << place << ": " << shown;
                EXPECT_EQ(shown.find("%57h1sper"), std::string::npos) << place << ": " << shown;
            }
        }
    }
}

TEST_F(CommandLine, TheSchemeOfAServerIsReadInAnyCase) {
    for (const std::string place : {"POSTGRESQL://u@127.0.0.1:1/db", "Postgres://u@127.0.0.1:1/db"}) {
        const Outcome o = runProgram({CXRTOP_BIN, "--db", place});
        EXPECT_EQ(o.status, 1) << o.err;
        // The server was asked (and is not there), not a file.
        EXPECT_NE(o.err.find("127.0.0.1"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("port 1 failed"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("cannot open"), std::string::npos) << o.err;
    }
}

// cxrtop says how to make the index when there is none where --db (or the
// crash directory) points, and only then: not for a file or folder that is
// there but is no index, nor for a server.
TEST_F(CommandLine, OnlyAnIndexThatIsNotThereGetsTheHintToMakeIt) {
    std::ofstream(dir.file("junk")) << std::string(4096, 'x');
    const std::string top = CXRTOP_BIN;
    const struct Case {
        std::vector<std::string> argv;
        std::string hint;  // the last line of standard error; empty: no hint
    } cases[] = {
        {{top, crash}, "cxrtop: no crash index at " + crash + "/cxrindex.db; run cxrindex " + crash + " first\n"},
        {{top, "--db", dir.file("missing/index.db")},
         "cxrtop: no crash index at " + dir.file("missing/index.db") + "; run cxrindex CRASH_DIR first\n"},
        {{top, "--db", dir.file("junk")}, ""},
        {{top, "--db", dir.path()}, ""},
        {{top, "--db", "postgresql://u@127.0.0.1:1/db"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argv));
        const Outcome o = runProgram(c.argv);
        EXPECT_EQ(o.status, 1) << o.err;
        if (c.hint.empty()) {
            EXPECT_EQ(o.err.find("no crash index"), std::string::npos) << o.err;
            EXPECT_NE(o.err, "");
        } else {
            ASSERT_GE(o.err.size(), c.hint.size()) << o.err;
            EXPECT_EQ(o.err.substr(o.err.size() - c.hint.size()), c.hint) << o.err;
        }
    }
}

}  // namespace
