// The site in a real browser: headless chromium loads the pages from disk,
// runs their script, and prints the DOM they end with or takes screenshots
// (kept under the build's test-output/site/ for people to look at).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <regex>

#include "site/example_site.h"
#include "site/headless_browser.h"
#include "site/html_escape.h"
#include "site/number_format.h"
#include "site/page_layout.h"
#include "site/page_text.h"
#include "site/site_writer.h"
#include "support/index_tree.h"
#include "support/temp_dir.h"

namespace {

// The bytes of the file at path; empty when it cannot be read.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using cxr::test::fileUrl;
using cxr::test::runBrowser;

struct DomRow {
    bool hidden;
    std::string sessions, rank, page, count;
};

class SiteInBrowser : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new cxr::test::TempDir;
        site_ = new cxr::site::Site(cxr::test::exampleSite());
        cxr::site::writeSite(dir_->path(), *site_);
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete site_;
    }

    static std::string page(size_t row) { return cxr::site::rowPageNames(site_->rows)[row]; }

    // The DOMs of pages (file and address fragment) after their script ran,
    // checked for what every page must show: the script finished, it saw no
    // error, nothing was logged to the console, and nothing a record holds
    // ran. The browsers run side by side.
    static std::vector<std::string> doms(const std::vector<std::pair<std::string, std::string>> &pages) {
        std::vector<std::future<cxr::test::BrowserRun>> runs;
        for (const auto &[file, fragment] : pages) {
            runs.push_back(std::async(std::launch::async, [url = fileUrl(dir_->file(file)) + fragment] {
                return runBrowser({"--dump-dom"}, url);
            }));
        }
        std::vector<std::string> out;
        for (size_t i = 0; i < runs.size(); ++i) {
            const auto b = runs[i].get();
            const std::string what = pages[i].first + pages[i].second;
            EXPECT_FALSE(b.run.timedOut) << what;
            EXPECT_EQ(b.run.status, 0) << what << "\n" << b.run.err;
            EXPECT_TRUE(b.console.empty()) << what << ": " << b.console.front();
            const std::string &d = b.run.out;
            // The script marks the document element when it is done, and when it fails.
            const size_t html = std::min(d.find("<html"), d.size());
            const std::string root = d.substr(html, d.find('>', html) + 1 - html);
            EXPECT_EQ(root, "<html lang=\"en\" data-script=\"ready\">") << what;
            out.push_back(cxr::test::withoutWordBreaks(d));
        }
        return out;
    }
    static std::string dom(const std::string &file, const std::string &fragment = "") {
        return doms({{file, fragment}}).front();
    }

    static std::vector<DomRow> tableRows(const std::string &d) {
        static const std::regex row(
            "<tr data-sessions=\"([^\"]*)\" data-versions=\"[^\"]*\"( hidden=\"\")?>"
            "<td class=\"num\">([0-9]+)</td><th scope=\"row\"><a href=\"([^\"]+)\">.*?</th>"
            "<td class=\"num\" data-key=\"([0-9]+)\">");
        std::vector<DomRow> rows;
        for (auto it = std::sregex_iterator(d.begin(), d.end(), row); it != std::sregex_iterator(); ++it) {
            rows.push_back({(*it)[2].matched, (*it)[1], (*it)[3], (*it)[4], (*it)[5]});
        }
        return rows;
    }

    static cxr::test::TempDir *dir_;
    static cxr::site::Site *site_;
};

cxr::test::TempDir *SiteInBrowser::dir_;
cxr::site::Site *SiteInBrowser::site_;

TEST_F(SiteInBrowser, IndexShowsEveryRowInRankOrder) {
    const std::string d = dom("index.html");
    const auto rows = tableRows(d);
    ASSERT_EQ(rows.size(), site_->rows.size()) << d;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_FALSE(rows[i].hidden);
        EXPECT_EQ(rows[i].rank, std::to_string(site_->rows[i].rank));
        EXPECT_EQ(rows[i].page, page(i));
        EXPECT_EQ(rows[i].count, std::to_string(site_->rows[i].count));
        EXPECT_TRUE(std::filesystem::exists(dir_->file(rows[i].page)));
    }
    // The script showed the filters and made the headers sort buttons.
    EXPECT_NE(d.find("<form id=\"filters\" class=\"filters\" aria-label=\"Filter the rows\" "
                     "data-index=\"view-split-sall-vall.js\">"),
              std::string::npos);
    EXPECT_NE(d.find("data-sort=\"num\" aria-sort=\"ascending\"><button type=\"button\">Rank</button>"),
              std::string::npos);
    // The hostile title is text in the link.
    EXPECT_NE(d.find(">Render&lt;b&gt;Frame&lt;/b&gt; &amp; \"co\" | GameLoop</a>"), std::string::npos);
}

// The fragment of the address carries the sort order (here by crashes,
// fewest first); a selection in it opens that selection's page, one the
// filters do not offer opens nothing.
TEST_F(SiteInBrowser, SortsAndOpensTheSelectionFromTheAddress) {
    const auto pages = doms({{"index.html", "#sort=2&dir=asc"},
                             {"index.html", "#session=4"},
                             {"index.html", "#session=%E0%A4%A&sort=99&version=<b>"}});
    const std::string &d = pages[0];
    const auto rows = tableRows(d);
    ASSERT_EQ(rows.size(), site_->rows.size());
    EXPECT_EQ(rows.front().count, "1");
    EXPECT_EQ(rows.back().count, "60");
    EXPECT_NE(d.find("data-sort=\"num\" aria-sort=\"ascending\"><button type=\"button\">Crashes</button>"),
              std::string::npos);

    // Session type 4's page, its own rows and selection.
    const auto four = tableRows(pages[1]);
    ASSERT_EQ(four.size(), 2u) << pages[1];
    EXPECT_EQ(four[0].count, "30");
    EXPECT_EQ(four[1].count, "10");
    EXPECT_EQ(four[1].page, page(0));  // the row's own page, the main site's
    EXPECT_NE(pages[1].find("<p class=\"selection\">session type 4, all versions</p>"), std::string::npos);
    EXPECT_NE(pages[1].find("<option value=\"4\" data-versions=\"1.2 1.10\" selected=\"\">"), std::string::npos);

    const auto junk = tableRows(pages[2]);
    EXPECT_EQ(junk.size(), site_->rows.size());
}

TEST_F(SiteInBrowser, CrashPageShowsHostileTextsAsText) {
    const std::string d = dom(page(0));
    // The comment is one list item holding text: no element came out of it.
    EXPECT_NE(d.find("<li>&lt;script&gt;document.documentElement.setAttribute('data-pwned','1')&lt;/script&gt;"
                     "&lt;img src=x onerror=\"document.title='pwned'\"&gt; \"quoted\" &amp; 'single'</li>"),
              std::string::npos)
        << d;
    EXPECT_EQ(d.find("<img"), std::string::npos);
    EXPECT_NE(d.find("<title>#1 PhysicsStep | GameLoop | main \u2014 Top crashers</title>"), std::string::npos);
    EXPECT_NE(d.find("<li>bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"), std::string::npos);
    EXPECT_NE(d.find("<pre class=\"report\">excDesc: assertion failure"), std::string::npos);
    // Links to the index and every other row.
    EXPECT_NE(d.find("<a href=\"index.html\">All crashes</a>"), std::string::npos);
    for (size_t r = 1; r < site_->rows.size(); ++r) {
        EXPECT_NE(d.find("href=\"" + page(r) + "\""), std::string::npos) << r;
    }
}

// PNG width and height from its IHDR chunk.
std::pair<uint32_t, uint32_t> pngSize(const std::string &png) {
    const auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    return {be32(16), be32(20)};
}

TEST_F(SiteInBrowser, ScreenshotsAtLaptopAndPhoneWidths) {
    const std::filesystem::path out = CXR_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(out);
    const struct {
        const char *name;
        std::string file;
        int w, h;
    } shots[] = {
        {"index-laptop.png", "index.html", 1366, 900},
        {"index-phone.png", "index.html", 390, 844},
        {"crash-laptop.png", page(0), 1366, 900},
        {"crash-phone.png", page(0), 390, 844},
    };
    std::vector<std::future<cxr::test::BrowserRun>> runs;
    for (const auto &s : shots) {
        const std::string path = (out / s.name).string();
        std::filesystem::remove(path);
        runs.push_back(std::async(std::launch::async, [&s, path] {
            return runBrowser({"--hide-scrollbars", "--window-size=" + std::to_string(s.w) + "," + std::to_string(s.h),
                               "--screenshot=" + path},
                              fileUrl(dir_->file(s.file)));
        }));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto &s = shots[i];
        const std::string path = (out / s.name).string();
        const auto b = runs[i].get();
        EXPECT_EQ(b.run.status, 0) << s.name << "\n" << b.run.err;
        EXPECT_TRUE(b.console.empty()) << s.name << ": " << b.console.front();
        const auto [w, h] = pngSize(readFile(path));
        EXPECT_EQ(w, static_cast<uint32_t>(s.w)) << path;
        EXPECT_EQ(h, static_cast<uint32_t>(s.h)) << path;
        std::cout << "screenshot: " << path << "\n";
    }
}

// On a 390-pixel phone the table keeps rank, title, crashes and share in
// view; the columns left out are named under the title instead.
TEST_F(SiteInBrowser, PhoneKeepsTheKeyColumnsInView) {
    const auto heads = cxr::test::measureBoxes(dir_->path(), "index.html", 390, 844, "#top thead th");
    ASSERT_EQ(heads.size(), 8u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(heads[i].shown) << heads[i].text;
        EXPECT_GE(heads[i].left, 0) << heads[i].text;
        EXPECT_LE(heads[i].right, 390) << heads[i].text;
    }
    EXPECT_EQ(heads[0].text, "Rank");
    EXPECT_EQ(heads[3].text, "Share");
    for (size_t i = 4; i < heads.size(); ++i) EXPECT_FALSE(heads[i].shown) << heads[i].text;
    const auto cells = cxr::test::measureBoxes(dir_->path(), "index.html", 390, 844, "#top tbody tr:first-child > *");
    ASSERT_EQ(cells.size(), 8u);
    for (size_t i = 0; i < 4; ++i) EXPECT_LE(cells[i].right, 390) << cells[i].text;
    EXPECT_NE(cells[1].text.find("Session 3 Multiplayer, 4"), std::string::npos) << cells[1].text;
    // A row of 40 signatures and a long decorated name stays a few lines
    // high (its signatures one a line would take 700 px): three
    // signatures and "37 more", the name wrapped between its parts.
    const auto shader = cxr::test::measureBoxes(dir_->path(), "index.html", 390, 844,
                                                "#top tbody tr:nth-child(8) > th, #top tbody tr:nth-child(8) .sig");
    ASSERT_EQ(shader.size(), 4u);
    EXPECT_NE(shader[0].text.find("37 more"), std::string::npos) << shader[0].text;
    EXPECT_LT(shader[0].bottom - shader[0].top, 320) << shader[0].text;
    EXPECT_LE(shader[0].right, 390);
    // Each signature on one line: as high as the first.
    for (size_t i = 1; i < shader.size(); ++i)
        EXPECT_EQ(shader[i].bottom - shader[i].top, shader[1].bottom - shader[1].top) << shader[i].text;
    // On a laptop every column shows, and the note under the title does not.
    const auto wide = cxr::test::measureBoxes(dir_->path(), "index.html", 1366, 900, "#top thead th, .narrow");
    ASSERT_EQ(wide.size(), 8u + site_->rows.size());
    for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(wide[i].shown) << wide[i].text;
    EXPECT_FALSE(wide[8].shown);
}

// However many versions, the labels of the chart's axis and the totals
// above its bars never overlap.
TEST(SiteChart, LabelsDoNotOverlapAtFiftyVersions) {
    cxr::test::TempDir dir;
    cxr::site::Site site = cxr::test::exampleSite();
    site.views.clear();
    site.versions.clear();
    for (int v = 0; v < 50; ++v) site.versions.push_back({"1." + std::to_string(v), 1000u + 37u * v});
    site.rows.front().versions = site.versions;
    cxr::site::writeSite(dir.path(), site);
    for (const int width : {1366, 390}) {
        const auto labels =
            cxr::test::measureBoxes(dir.path(), "index.html", width, 900, "#per-version ~ figure svg.chart .bar text");
        ASSERT_EQ(labels.size(), 100u) << width;  // a total and a version per bar
        for (size_t a = 0; a < labels.size(); ++a) {
            ASSERT_TRUE(labels[a].shown) << labels[a].text;
            for (size_t b = a + 1; b < labels.size(); ++b) {
                const auto &p = labels[a], &q = labels[b];
                const bool apart = p.right <= q.left + 0.5 || q.right <= p.left + 0.5 || p.bottom <= q.top + 0.5 ||
                                   q.bottom <= p.top + 0.5;
                EXPECT_TRUE(apart) << width << ": \"" << p.text << "\" and \"" << q.text << "\"";
            }
        }
    }
}

// A crash tree of three session types over 16 versions, indexed and made
// into a site by the programs: every selection the filters offer shows
// the rows, ranks, counts, shares and chart that cxrtop --json gives for
// it, with one row per session type and merged over session types.
class SiteOfATree : public ::testing::Test {
protected:
    static constexpr int kVersions = 16;
    static void SetUpTestSuite() {
        dir_ = new cxr::test::TempDir;
        std::vector<cxr::examples::SampleFrame> frames;
        for (uint16_t v = 0; v < kVersions; ++v) {
            for (const uint16_t session : {3, 4, 5}) {
                if ((session == 4 && v % 3 == 0) || (session == 5 && v < 6)) continue;
                auto build = cxr::examples::buildFrames(v + 1u, session, 1, v);
                // Each version and session type ranks its crashes its own way.
                build.push_back(build[(v * session) % build.size()]);
                build.push_back(build[(v + 2u * session) % build.size()]);
                build.erase(build.begin() + static_cast<long>((v + session) % build.size()));
                frames.insert(frames.end(), build.begin(), build.end());
            }
        }
        ASSERT_TRUE(cxr::examples::appendToTree(crash(), frames));
        const auto indexed = cxr::test::cxrindex(crash());
        ASSERT_EQ(indexed.status, 0) << indexed.err;
        // The lowest row of session type 3 with crashes of 1.15, resolved in
        // 1.0, crashes again in 1.15 (seen after the decision whatever the
        // clock says, and past the window): regressed.
        const auto every = cxr::test::jsonLines(cxr::test::cxrtop(crash(), {"--json", "--limit", "0"}).out);
        std::string regressed;
        for (const auto &j : every)
            if (j["session_type"] == 3 && j["versions"].back()["version"] == "1.15")
                regressed = j["title"].get<std::string>();
        ASSERT_FALSE(regressed.empty());
        ASSERT_EQ(cxr::test::runProgram({CXRTRIAGE_BIN, "--session", "3", regressed, "resolve", "--in", "1.0", crash()})
                      .status,
                  0);
        ASSERT_TRUE(cxr::examples::appendToTree(crash(), cxr::examples::buildFrames(200, 3, 1, 15)));
        ASSERT_EQ(cxr::test::cxrindex(crash(), {"--seen-at", "2099-01-01"}).status, 0);
        const auto made = cxr::test::cxrtop(crash(), {"--html", dir_->file("site"), "--limit", std::to_string(kLimit)});
        ASSERT_EQ(made.status, 0) << made.err;
        // The site of a window (the last two days hold every crash, indexed
        // now), its session types named, a row of it resolved.
        std::ofstream(dir_->file("names")) << "session 4 Solo\n";
        const auto top = cxr::test::jsonLines(cxr::test::cxrtop(crash(), {"--json", "--limit", "1"}).out);
        ASSERT_EQ(top.size(), 1u);
        resolved_ = new std::string(top[0]["title"].get<std::string>());
        const auto triaged = cxr::test::runProgram({CXRTRIAGE_BIN, "--session", top[0]["session_type"].dump(),
                                                    *resolved_, "resolve", "--in", "1.16", crash()});
        ASSERT_EQ(triaged.status, 0) << triaged.err;
        const auto window = cxr::test::cxrtop(crash(), {"--html", dir_->file("window"), "--since", "2d", "--names",
                                                        dir_->file("names"), "--limit", std::to_string(kLimit)});
        ASSERT_EQ(window.status, 0) << window.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete resolved_;
    }
    static std::string crash() { return dir_->file("crash"); }

    static constexpr int kLimit = 4;
    static cxr::test::TempDir *dir_;
    static std::string *resolved_;  // the title of the row resolved, in the window's site
};
cxr::test::TempDir *SiteOfATree::dir_;
std::string *SiteOfATree::resolved_;

// The address fragment of the filters' choice: "#session=4&rows=merged".
std::string choiceFragment(const std::string &session, const std::string &version, bool merged) {
    std::string f;
    if (!session.empty()) f += "&session=" + session;
    if (!version.empty()) f += "&version=" + version;
    if (merged) f += "&rows=merged";
    return f.empty() ? f : "#" + f.substr(1);
}

struct ShownRow {
    std::string sessions, rank, title, count, share;
};

// The rows of the table: session types, rank, title, crashes and share.
std::vector<ShownRow> shownRows(const std::string &d) {
    static const std::regex row(
        "<tr data-sessions=\"([^\"]*)\" data-versions=\"[^\"]*\"><td class=\"num\">([0-9]+)</td>"
        "<th scope=\"row\">(?:<a href=\"[^\"]*\">|<span class=\"title\">)([^<]*)</(?:a|span)>.*?</th>"
        "<td class=\"num\" data-key=\"([0-9]+)\">[^<]*</td><td class=\"sharecell\" data-key=\"[^\"]*\">"
        "<svg.*?</svg>([^<]*)</td>");
    std::vector<ShownRow> rows;
    for (auto it = std::sregex_iterator(d.begin(), d.end(), row); it != std::sregex_iterator(); ++it)
        rows.push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4], (*it)[5]});
    return rows;
}

TEST_F(SiteOfATree, EverySelectionShowsWhatCxrtopGivesForIt) {
    const struct Choice {
        std::string session, version;
        bool merged;
    } choices[] = {
        {"", "", false}, {"4", "", false}, {"", "1.10", false}, {"5", "1.12", false}, {"3", "1.0", false},
        {"", "", true},  {"3", "", true},  {"", "1.7", true},   {"4", "1.5", true},
    };
    // Each opened through the filters' address on the index page, from its
    // own data file; the last one with the parts of its address in another
    // order.
    std::vector<std::pair<std::string, std::string>> pages;
    for (const Choice &c : choices)
        pages.emplace_back("site/index.html", choiceFragment(c.session, c.version, c.merged));
    pages.emplace_back("site/index.html", "#version=1.12&session=5");
    std::vector<std::string> got;
    {
        std::vector<std::future<cxr::test::BrowserRun>> runs;
        for (const auto &[file, fragment] : pages)
            runs.push_back(std::async(std::launch::async, [url = fileUrl(dir_->file(file)) + fragment] {
                return runBrowser({"--dump-dom"}, url);
            }));
        for (size_t i = 0; i < runs.size(); ++i) {
            const auto b = runs[i].get();
            EXPECT_EQ(b.run.status, 0) << pages[i].first << "\n" << b.run.err;
            EXPECT_TRUE(b.console.empty()) << pages[i].first << ": " << b.console.front();
            EXPECT_NE(b.run.out.find("data-script=\"ready\""), std::string::npos) << pages[i].first;
            got.push_back(cxr::test::withoutWordBreaks(b.run.out));
        }
    }
    EXPECT_EQ(shownRows(got.back()).size(), shownRows(got[3]).size());
    EXPECT_NE(got.back().find("session type 5, version 1.12"), std::string::npos);

    for (size_t i = 0; i < std::size(choices); ++i) {
        const Choice &c = choices[i];
        const std::string what = pages[i].first + pages[i].second;
        std::vector<std::string> args{"--json"};
        if (!c.session.empty()) args.insert(args.end(), {"--session", c.session});
        if (!c.version.empty()) args.insert(args.end(), {"--version", c.version});
        if (c.merged) args.push_back("--across-sessions");
        auto limited = args, every = args;
        limited.insert(limited.end(), {"--limit", std::to_string(kLimit)});
        every.insert(every.end(), {"--limit", "0"});
        const auto want = cxr::test::jsonLines(cxr::test::cxrtop(crash(), limited).out);
        const auto all = cxr::test::jsonLines(cxr::test::cxrtop(crash(), every).out);
        ASSERT_FALSE(want.empty()) << what;

        const std::string &d = got[i];
        const auto rows = shownRows(d);
        ASSERT_EQ(rows.size(), want.size()) << what;
        for (size_t r = 0; r < rows.size(); ++r) {
            const auto &j = want[r];
            EXPECT_EQ(rows[r].rank, std::to_string(j["rank"].get<int64_t>())) << what;
            EXPECT_EQ(rows[r].title, cxr::site::escapeHtml(j["title"].get<std::string>())) << what;
            EXPECT_EQ(rows[r].count, std::to_string(j["count"].get<int64_t>())) << what;
            EXPECT_EQ(rows[r].share, cxr::site::formatShare(j["share"].get<double>())) << what;
            std::string sessions;
            if (c.merged)
                for (const auto &s : j["session_types"]) {
                    if (!sessions.empty()) sessions += ' ';
                    sessions += s.dump();
                }
            else
                sessions = j["session_type"].dump();
            EXPECT_EQ(rows[r].sessions, sessions) << what;
        }
        // The rows the limit cut, and the chart: the top row's crashes in
        // each of its versions.
        EXPECT_NE(d.find(cxr::site::formatRowsShown(want.size(), all.size())), std::string::npos) << what;
        int64_t crashes = 0;
        for (const auto &j : all) crashes += j["count"].get<int64_t>();
        EXPECT_NE(d.find("<div class=\"v\">" + cxr::site::formatCount(static_cast<uint64_t>(crashes)) + "</div>"),
                  std::string::npos)
            << what;
        // A view of one version shows no chart of crashes per version:
        // its one bar would be the table's rows.
        if (!c.version.empty()) {
            EXPECT_EQ(d.find("<h2 id=\"per-version\">"), std::string::npos) << what;
            continue;
        }
        std::string name = want[0]["title"].get<std::string>();
        int sameTitle = 0;
        for (size_t r = 0; r < std::min<size_t>(want.size(), 7); ++r) sameTitle += want[r]["title"] == name;
        if (sameTitle > 1) name += " (session " + want[0]["session_type"].dump() + ")";
        for (const auto &v : want[0]["versions"])
            EXPECT_NE(d.find("<title>" +
                             cxr::site::escapeHtml(name + ", Version " + v["version"].get<std::string>() + ": " +
                                                   cxr::site::formatCount(v["count"].get<uint64_t>())) +
                             "</title>"),
                      std::string::npos)
                << what << " " << v;
    }
}

// The window's site: its filters' pages are the window's selections as
// cxrtop --json --since gives them, its index a chart of the selection's
// days and summaries of every row; the session types named on every page,
// the resolved row's state said once.
TEST_F(SiteOfATree, AWindowsSiteFiltersItsRowsExactly) {
    const struct Choice {
        std::string session, version;
    } choices[] = {{"", ""}, {"4", ""}, {"", "1.10"}, {"5", "1.12"}};
    std::vector<std::pair<std::string, std::string>> pages;
    for (const Choice &c : choices)
        pages.emplace_back("window/index.html", choiceFragment(c.session, c.version, false));
    // The page of the row resolved.
    const std::string index = cxr::test::withoutWordBreaks(readFile(dir_->file("window/index.html")));
    const size_t title = index.find("\">" + cxr::site::escapeHtml(*resolved_) + "</a>");
    ASSERT_NE(title, std::string::npos);
    const size_t href = index.rfind("<a href=\"", title) + 9;
    pages.emplace_back("window/" + index.substr(href, title - href), "");
    std::vector<std::string> got;
    {
        std::vector<std::future<cxr::test::BrowserRun>> runs;
        for (const auto &[file, fragment] : pages)
            runs.push_back(std::async(std::launch::async, [url = fileUrl(dir_->file(file)) + fragment] {
                return runBrowser({"--dump-dom"}, url);
            }));
        for (size_t i = 0; i < runs.size(); ++i) {
            const auto b = runs[i].get();
            EXPECT_EQ(b.run.status, 0) << pages[i].first << "\n" << b.run.err;
            EXPECT_TRUE(b.console.empty()) << pages[i].first << ": " << b.console.front();
            EXPECT_NE(b.run.out.find("data-script=\"ready\""), std::string::npos) << pages[i].first;
            got.push_back(cxr::test::withoutWordBreaks(b.run.out));
        }
    }
    for (size_t i = 0; i < std::size(choices); ++i) {
        const Choice &c = choices[i];
        const std::string &d = got[i];
        const std::string what = pages[i].first + pages[i].second;
        std::vector<std::string> args{"--json", "--since", "2d", "--limit", std::to_string(kLimit)};
        if (!c.session.empty()) args.insert(args.end(), {"--session", c.session});
        if (!c.version.empty()) args.insert(args.end(), {"--version", c.version});
        const auto want = cxr::test::jsonLines(cxr::test::cxrtop(crash(), args).out);
        ASSERT_FALSE(want.empty()) << what;
        const auto rows = shownRows(d);
        ASSERT_EQ(rows.size(), want.size()) << what;
        for (size_t r = 0; r < rows.size(); ++r) {
            EXPECT_EQ(rows[r].rank, std::to_string(want[r]["rank"].get<int64_t>())) << what;
            EXPECT_EQ(rows[r].title, cxr::site::escapeHtml(want[r]["title"].get<std::string>())) << what;
            EXPECT_EQ(rows[r].count, std::to_string(want[r]["count"].get<int64_t>())) << what;
            EXPECT_EQ(rows[r].share, cxr::site::formatShare(want[r]["share"].get<double>())) << what;
        }
        // The window's trends beside the rows, the names in the filters.
        EXPECT_NE(d.find("<svg class=\"spark\""), std::string::npos) << what;
        EXPECT_NE(d.find(">4 Solo</option>"), std::string::npos) << what;
        EXPECT_EQ(d.find("id=\"f-rows\""), std::string::npos) << what;  // a window's rows are by session type
    }
    // The index: the selection's days, and the regressed rows, those past
    // the limit too.
    const std::string &main = got[0];
    EXPECT_NE(main.find("<h2 id=\"selection-per-day\">Crashes per day</h2>"), std::string::npos);
    const auto every =
        cxr::test::jsonLines(cxr::test::cxrtop(crash(), {"--json", "--since", "2d", "--limit", "0"}).out);
    const size_t at = main.find("<h2 id=\"regressed\">Regressed</h2>");
    ASSERT_NE(at, std::string::npos);
    const std::string section = main.substr(at, main.find("</section>", at) - at);
    size_t past = 0;
    for (const auto &j : every) {
        if (j["state"] != "regressed") continue;
        past += j["rank"].get<int64_t>() > kLimit;
        EXPECT_NE(section.find("#" + std::to_string(j["rank"].get<int64_t>()) + "</span> " +
                               cxr::site::escapeHtml(j["title"].get<std::string>()) +
                               " <span class=\"muted\">regressed in 1.15 (fixed in 1.0)</span>"),
                  std::string::npos)
            << section;
    }
    EXPECT_GT(past, 0u);
    // The top row's page: resolved, said once, and its figures of all time
    // headed so.
    const std::string &row = got.back();
    EXPECT_NE(row.find("State</div><div class=\"v\">resolved in 1.16</div>"), std::string::npos) << row;
    EXPECT_NE(row.find("Breakdowns (all time)"), std::string::npos);
}

}  // namespace
