// cxrtop's command line read into a request, without an index: what each
// option sets, and each refusal with its message.
#include "query/request_parse.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using cxr::query::Grouping;
using cxr::query::Output;
using cxr::query::ParsedRequest;
using cxr::query::Question;
using cxr::query::Request;
using cxr::triage::State;

// 2026-03-10T12:00:00Z, the clock of every case.
constexpr int64_t kNow = 1773144000;
constexpr int64_t kToday = kNow / 86400;

ParsedRequest parse(std::vector<std::string> args) {
    args.insert(args.begin(), "cxrtop");
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    return cxr::query::parseRequest(static_cast<int>(argv.size()), argv.data(), kNow);
}

TEST(RequestParse, EachOptionSetsItsPartOfTheRequest) {
    struct Case {
        std::vector<std::string> args;
        std::function<void(const Request &)> check;
    } cases[] = {
        {{"crash"},
         [](const Request &r) {
             EXPECT_EQ(r.crashDir, "crash");
             EXPECT_EQ(r.db, "crash/cxrindex.db");
             EXPECT_FALSE(r.selection.source || r.selection.session || r.selection.version || r.selection.window);
             EXPECT_EQ(r.selection.states, (std::set<State>{State::Open, State::Resolved, State::Regressed}));
             EXPECT_FALSE(r.selection.statesGiven);
             EXPECT_EQ(r.grouping, Grouping::Chosen);
             EXPECT_EQ(r.asked.question, Question::Top);
             EXPECT_FALSE(r.asked.correlations || r.asked.stuck);
             EXPECT_EQ(r.limit, 20);
             EXPECT_EQ(r.output, Output::Text);
         }},
        {{"--db", "postgresql://h/x"},
         [](const Request &r) {
             EXPECT_EQ(r.crashDir, "");
             EXPECT_EQ(r.db, "postgresql://h/x");
         }},
        {{"crash", "--source", "hostA", "--session", "7", "--version", "2.4", "--limit", "0"},
         [](const Request &r) {
             EXPECT_EQ(r.selection.source, "hostA");
             EXPECT_EQ(r.selection.session, 7);
             ASSERT_TRUE(r.selection.version);
             EXPECT_EQ(r.selection.version->major, 2);
             EXPECT_EQ(r.selection.version->minor, 4);
             EXPECT_EQ(r.limit, 0);
             const cxr::index::TopSelection sel = r.topSelection();
             EXPECT_EQ(sel.source, "hostA");
             EXPECT_EQ(sel.session, 7);
             EXPECT_EQ(sel.limit, 0);
             EXPECT_FALSE(sel.acrossSessions);
         }},
        {{"crash", "--state", "ignored,regressed"},
         [](const Request &r) {
             EXPECT_EQ(r.selection.states, (std::set<State>{State::Ignored, State::Regressed}));
             EXPECT_TRUE(r.selection.statesGiven);
         }},
        {{"crash", "--state", "all"}, [](const Request &r) { EXPECT_EQ(r.selection.states.size(), 4u); }},
        {{"crash", "--group", "signature"}, [](const Request &r) { EXPECT_EQ(r.grouping, Grouping::Bucket); }},
        {{"crash", "--group", "title"}, [](const Request &r) { EXPECT_EQ(r.grouping, Grouping::Title); }},
        {{"crash", "--across-sessions"},
         [](const Request &r) {
             EXPECT_EQ(r.grouping, Grouping::TitleAcrossSessions);
             EXPECT_TRUE(r.topSelection().acrossSessions);
         }},
        {{"crash", "--group", "title", "--across-sessions"},
         [](const Request &r) { EXPECT_EQ(r.grouping, Grouping::TitleAcrossSessions); }},
        {{"crash", "--json", "--with-stuck"},
         [](const Request &r) {
             EXPECT_EQ(r.output, Output::JsonLines);
             EXPECT_TRUE(r.asked.stuck);
         }},
        {{"crash", "--csv"}, [](const Request &r) { EXPECT_EQ(r.output, Output::Csv); }},
        {{"crash", "--html", "site", "--catalog", "maps.txt"},
         [](const Request &r) {
             EXPECT_EQ(r.output, Output::Site);
             EXPECT_EQ(r.siteDir, "site");
             EXPECT_EQ(r.catalog, "maps.txt");
         }},
        {{"crash", "--missing-symbols", "--catalog", "maps.txt", "--json"},
         [](const Request &r) {
             EXPECT_EQ(r.asked.question, Question::MissingSymbols);
             EXPECT_EQ(r.output, Output::JsonLines);
         }},
        {{"crash", "--correlations", "--names", "ids.txt"},
         [](const Request &r) {
             EXPECT_TRUE(r.asked.correlations);
             EXPECT_EQ(r.names, "ids.txt");
         }},
        {{"crash", "--gate", "3.1", "--gate-share", "0.25"},
         [](const Request &r) {
             EXPECT_EQ(r.asked.question, Question::Gate);
             EXPECT_EQ(r.asked.gate.major, 3);
             EXPECT_EQ(r.asked.gate.minor, 1);
             EXPECT_DOUBLE_EQ(r.asked.gateShare, 0.25);
         }},
        {{"crash", "--gate", "3.1"}, [](const Request &r) { EXPECT_DOUBLE_EQ(r.asked.gateShare, 0.01); }},
        // A day begun at --since counts; the one running at --until too
        // when it began before.
        {{"crash", "--since", "7d"},
         [](const Request &r) {
             ASSERT_TRUE(r.selection.window);
             EXPECT_EQ(r.selection.window->firstDay, kToday - 6);
             EXPECT_EQ(r.selection.window->endDay, kToday + 1);
             EXPECT_FALSE(r.selection.window->compare || r.selection.window->spiking);
         }},
        {{"crash", "--since", "2026-03-01", "--until", "2026-03-08", "--compare"},
         [](const Request &r) {
             ASSERT_TRUE(r.selection.window);
             EXPECT_EQ(r.selection.window->days(), 7);
             EXPECT_EQ(r.selection.window->firstDay, 20513);
             EXPECT_TRUE(r.selection.window->compare);
         }},
        {{"crash", "--since", "2d", "--now", "2026-01-10"},
         [](const Request &r) {
             ASSERT_TRUE(r.selection.window);
             EXPECT_EQ(r.selection.window->firstDay, 20461);
             EXPECT_EQ(r.selection.window->endDay, 20463);
         }},
        {{"crash", "--spiking", "--spike-min", "4", "--spike-factor", "2.5"},
         [](const Request &r) {
             ASSERT_TRUE(r.selection.window);
             EXPECT_EQ(r.selection.window->days(), 1);
             EXPECT_TRUE(r.selection.window->spiking);
             EXPECT_EQ(r.selection.window->spike.minimum, 4);
             EXPECT_DOUBLE_EQ(r.selection.window->spike.factor, 2.5);
         }},
        {{"crash", "--spiking", "--until", "2026-03-05"},
         [](const Request &r) {
             ASSERT_TRUE(r.selection.window);
             EXPECT_EQ(r.selection.window->firstDay, 20516);
             EXPECT_EQ(r.selection.window->endDay, 20517);
         }},
        // Any question on any view: a window with every grouping and
        // figure, correlations and the gate in CSV.
        {{"crash", "--since", "7d", "--group", "signature", "--correlations", "--csv"},
         [](const Request &r) {
             EXPECT_TRUE(r.selection.window);
             EXPECT_EQ(r.grouping, Grouping::Bucket);
             EXPECT_TRUE(r.asked.correlations);
             EXPECT_EQ(r.output, Output::Csv);
         }},
        {{"crash", "--since", "7d", "--across-sessions", "--compare", "--json"},
         [](const Request &r) {
             EXPECT_TRUE(r.selection.window && r.selection.window->compare);
             EXPECT_EQ(r.grouping, Grouping::TitleAcrossSessions);
         }},
        {{"crash", "--since", "7d", "--gate", "2.0", "--csv"},
         [](const Request &r) {
             EXPECT_TRUE(r.selection.window);
             EXPECT_EQ(r.asked.question, Question::Gate);
             EXPECT_EQ(r.output, Output::Csv);
         }},
        {{"crash", "--since", "7d", "--missing-symbols", "--session", "2"},
         [](const Request &r) {
             EXPECT_TRUE(r.selection.window);
             EXPECT_EQ(r.asked.question, Question::MissingSymbols);
         }},
        {{"crash", "--group", "signature", "--correlations", "--html", "site"},
         [](const Request &r) {
             EXPECT_EQ(r.grouping, Grouping::Bucket);
             EXPECT_TRUE(r.asked.correlations);
             EXPECT_EQ(r.output, Output::Site);
         }},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        const ParsedRequest p = parse(c.args);
        ASSERT_TRUE(p.request) << p.err;
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, "");
        c.check(*p.request);
    }
}

TEST(RequestParse, HelpAndVersionAreAnsweredWithoutARequest) {
    const ParsedRequest version = parse({"--version"});
    EXPECT_FALSE(version.request);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "cxrtop " CXR_VERSION "\n");

    const ParsedRequest help = parse({"--help"});
    EXPECT_FALSE(help.request);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--across-sessions"), std::string::npos);
    EXPECT_NE(help.out.find("--since TIME"), std::string::npos);
}

// Each refusal, one by one, with its whole message.
TEST(RequestParse, RefusalsSayWhy) {
    const std::string more = "Run with --help for more information.\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "CRASH_DIR or --db is required\n" + more},
        {{"crash", "--json", "--csv"}, "cxrtop: --json excludes --csv\n" + more},
        {{"crash", "--html", "site", "--json"}, "cxrtop: --json excludes --html\n" + more},
        {{"crash", "--html", "site", "--csv"}, "cxrtop: --csv excludes --html\n" + more},
        {{"crash", "--with-stuck"}, "cxrtop: --with-stuck requires --json\n" + more},
        {{"crash", "--gate-share", "0.5"}, "cxrtop: --gate-share requires --gate\n" + more},
        {{"crash", "--limit", "-1"}, "cxrtop: --limit: must be between 0 and 1000000000\n" + more},
        {{"crash", "--session", "70000"}, "cxrtop: --session: must be between 0 and 65535\n" + more},
        {{"crash", "--group", "module"}, "cxrtop: --group: module not in {title,signature}\n" + more},
        {{"crash", "--version", "2"}, "cxrtop: --version wants major.minor, such as 1.2, not \"2\"\n"},
        {{"crash", "--gate", "x"}, "cxrtop: --gate wants major.minor, such as 1.2, not \"x\"\n"},
        {{"crash", "--state", "closed"},
         "cxrtop: --state wants open, resolved, ignored, regressed (comma-separated) or all, not \"closed\"\n"},
        {{"crash", "--catalog", "maps.txt"}, "cxrtop: --catalog needs --html or --missing-symbols\n" + more},
        {{"crash", "--compare"}, "cxrtop: --compare needs --since\n" + more},
        {{"crash", "--spiking", "--compare"}, "cxrtop: --compare needs --since\n" + more},
        {{"crash", "--now", "2026-01-01"}, "cxrtop: --now needs --since, --until or --spiking\n" + more},
        {{"crash", "--until", "1d"}, "cxrtop: --until needs --since or --spiking\n" + more},
        {{"crash", "--since", "yesterday"},
         "cxrtop: --since: wants a UTC time, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, or Nd or Nh before now, not "
         "\"yesterday\"\n"},
        {{"crash", "--since", "1d", "--now", "1d"},
         "cxrtop: --now: wants a UTC time, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, not \"1d\"\n"},
        {{"crash", "--since", "400d"},
         "cxrtop: --since 400d --until (now): the window is 400 days long; at most 366 are read\n"},
        {{"crash", "--since", "2026-03-01", "--until", "2026-03-01"},
         "cxrtop: --since 2026-03-01 --until 2026-03-01: the window holds no whole day (a day counts when it "
         "begins in it)\n"},
        {{"crash", "--across-sessions", "--group", "signature"},
         "cxrtop: --across-sessions merges rows by title, not by signature\n"},
        {{"crash", "--state", "open", "--group", "signature"},
         "cxrtop: --state needs rows by title, not --group signature\n"},
        {{"crash", "--gate", "1.2", "--group", "signature"},
         "cxrtop: --gate checks rows by title, not --group signature\n"},
        {{"crash", "--gate", "1.2", "--version", "1.2"}, "cxrtop: --version excludes --gate\n" + more},
        {{"crash", "--gate", "1.2", "--html", "site"}, "cxrtop: --html excludes --gate\n" + more},
        {{"crash", "--gate", "1.2", "--missing-symbols"}, "cxrtop: --missing-symbols excludes --gate\n" + more},
        {{"crash", "--gate", "1.2", "--state", "all"}, "cxrtop: --state excludes --gate\n" + more},
        {{"crash", "--gate", "1.2", "--correlations"}, "cxrtop: --correlations excludes --gate\n" + more},
        {{"crash", "--missing-symbols", "--html", "site"}, "cxrtop: --html excludes --missing-symbols\n" + more},
        {{"crash", "--missing-symbols", "--group", "title"}, "cxrtop: --missing-symbols excludes --group\n" + more},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        const ParsedRequest p = parse(c.args);
        EXPECT_FALSE(p.request);
        EXPECT_EQ(p.status, 1);
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, c.err);
    }
}

}  // namespace
