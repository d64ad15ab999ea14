// The pages as text: valid HTML5, nothing loaded from anywhere, every
// record text shown as text, the table and links as the model says.
#include "site/site_pages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "site/example_site.h"
#include "site/html_escape.h"
#include "site/page_layout.h"
#include "site/page_text.h"
#include "site/triage_badge.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

struct Pages {
    cxr::site::Site site = cxr::test::exampleSite();
    std::vector<std::string> names = cxr::site::rowPageNames(site.rows);
    std::string index = cxr::test::withoutWordBreaks(cxr::site::indexPageHtml(site, names));
    std::vector<std::string> rows;
    Pages() {
        for (size_t r = 0; r < site.rows.size(); ++r)
            rows.push_back(cxr::test::withoutWordBreaks(cxr::site::rowPageHtml(site, r, names)));
    }
    std::vector<std::pair<std::string, std::string>> all() const {
        std::vector<std::pair<std::string, std::string>> out{{"index.html", index}};
        for (size_t r = 0; r < rows.size(); ++r) out.emplace_back(names[r], rows[r]);
        return out;
    }
};

// The search resumes one character after the last match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
    return n;
}

TEST(SitePages, ValidHtml5ByTidy) {
    const Pages pages;
    cxr::test::TempDir dir;
    for (const auto &[name, html] : pages.all()) {
        const std::string path = dir.file(name);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before tidy opens it. A named stream could still hold unwritten text. Binary
        // mode keeps the line ends as rendered.
        std::ofstream(path, std::ios::binary) << html;
        // With -e tidy prints only its findings, not the tidied page, and -q drops the summary. It
        // exits with 1 on warnings and 2 on errors, so a status of 0 rules out both.
        const auto run = cxr::test::runProgram({CXR_TIDY, "-e", "-q", path}, cxr::test::ProgramOptions().within(30s));
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_EQ(run.err, "") << name;
    }
}

TEST(SitePages, TriageShowsAsBadgesWebLinksOnlyAndTheRegressedRowsFirst) {
    const Pages pages;
    const std::string &index = pages.index;
    const size_t regressed = index.find("<h2 id=\"regressed\">Regressed</h2>");
    // An ASSERT, because substr below would throw on npos; stopping here gives a readable failure
    // instead.
    ASSERT_NE(regressed, std::string::npos);
    EXPECT_LT(regressed, index.find("id=\"totals\""));
    // Only the regressed row is in the section, linked to its page.
    const std::string section = index.substr(regressed, index.find("</section>", regressed) - regressed);
    // The section runs from its heading to the next closing tag. Row 0 must be linked inside it,
    // and the page name of row 1 must not appear there at all.
    EXPECT_NE(section.find("href=\"" + pages.names[0] + "\""), std::string::npos) << section;
    EXPECT_EQ(section.find(pages.names[1]), std::string::npos) << section;
    EXPECT_EQ(occurrences(index, "badge state-regressed"), 1u);
    EXPECT_EQ(occurrences(index, "badge state-resolved"), 1u);
    // The http bug is a link, escaped; the other one only text.
    EXPECT_NE(index.find("href=\"https://bugs.example.org/412?a=1&amp;b=2\""), std::string::npos);
    EXPECT_NE(pages.rows[0].find("href=\"https://bugs.example.org/412"), std::string::npos);
    // The bug that is a javascript address must never become a link on any page, index and views
    // included, and its markup must not survive unescaped.
    for (const auto &[name, html] : pages.all()) {
        EXPECT_EQ(html.find("href=\"javascript"), std::string::npos) << name;
        EXPECT_EQ(html.find("<b>1</b>"), std::string::npos) << name;
    }
    // The refused address is still shown to the reader, as escaped text.
    EXPECT_NE(pages.rows[1].find("javascript:alert(&quot;&lt;b&gt;1&lt;/b&gt;&quot;)"), std::string::npos);
    // The scheme is matched without regard to case, and a path, query or fragment may follow.
    for (const char *url : {"http://x.example/a", "HTTPS://x.example", "https://x.example/p?q=1#f"})
        EXPECT_TRUE(cxr::site::isWebUrl(url)) << url;
    // Refused are other schemes, a single slash, an address with nothing after the slashes, white
    // space anywhere including the front, quotes and angle brackets, and bytes outside ASCII. The
    // literal with the two high bytes is split because a hex escape takes in every hex digit that
    // follows: unsplit, the "d" would become part of the escape.
    for (const char *url :
         {"javascript:alert(1)", "http:/x", "https://", "ftp://x.example", "https://x y", "https://x\n.example",
          " https://x.example", "https://x.example/\"onclick", "https://x.example/<b>",
          "https://b\xc3\xa4"
          "d.example",
          "data:text/html,https://x"})
        EXPECT_FALSE(cxr::site::isWebUrl(url)) << url;
}

TEST(SitePages, TitleLanguageAndAccessibleTables) {
    const Pages pages;
    for (const auto &[name, html] : pages.all()) {
        EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos) << name;
        EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos) << name;
        EXPECT_NE(html.find("<meta name=\"viewport\""), std::string::npos) << name;
        EXPECT_EQ(occurrences(html.substr(0, html.find("</head>")), "<title>"), 1u) << name;
        EXPECT_EQ(occurrences(html, "<table"), occurrences(html, "<caption>")) << name;
        EXPECT_EQ(occurrences(html, "<th>"), 0u) << name;  // every header cell has a scope
        EXPECT_EQ(occurrences(html, "<svg class=\"chart\""), occurrences(html, "<desc>")) << name;
    }
    // Every page's style sheet, printing included.
    EXPECT_NE(std::string(cxr::site::styleSheet()).find("@media print"), std::string::npos);
    EXPECT_NE(pages.index.find("<title>Top crashers \u2014 all session types, all versions</title>"),
              std::string::npos);
    EXPECT_NE(pages.rows[0].find("<title>#1 PhysicsStep | GameLoop | main \u2014 Top crashers</title>"),
              std::string::npos);
}

// Nothing on a page names anything outside the site's own folder: no
// address with a scheme or a host, in any attribute or style, and a
// policy that would stop a load anyway. The one exception is a row's bug, a link the user
// follows (never a load): an <a class="bug"> to an http or https address.
TEST(SitePages, NoExternalResources) {
    const Pages pages;
    static const std::regex reference(
        R"re(\b(?:src|href|action|formaction|poster|srcset|data|xlink:href)\s*=\s*"([^"]*)")re", std::regex::icase);
    static const std::regex cssUrl(R"re(url\(\s*['"]?([^'")]*))re", std::regex::icase);
    std::set<std::string> local{"index.html", cxr::site::kStyleName, cxr::site::kScriptName};
    local.insert(pages.names.begin(), pages.names.end());
    static const std::regex bugLink(R"re(<a class="bug" rel="noopener noreferrer" href="(https?://[^"]*)">\1</a>)re");
    for (const auto &[name, page] : pages.all()) {
        const std::string html = std::regex_replace(page, bugLink, "<a>");
        size_t refs = 0;
        for (const auto *re : {&reference, &cssUrl}) {
            for (auto it = std::sregex_iterator(html.begin(), html.end(), *re); it != std::sregex_iterator(); ++it) {
                const std::string target = (*it)[1];
                ++refs;
                EXPECT_EQ(target.find("http:"), std::string::npos) << name << ": " << target;
                EXPECT_EQ(target.find("https:"), std::string::npos) << name << ": " << target;
                EXPECT_EQ(target.find("//"), std::string::npos) << name << ": " << target;
                EXPECT_TRUE(local.count(target)) << name << " refers to " << target;
            }
        }
        EXPECT_GT(refs, 0u) << name;
        EXPECT_EQ(html.find("@import"), std::string::npos) << name;
        EXPECT_EQ(occurrences(html, "<link"), 1u) << name;
        EXPECT_NE(html.find("<link rel=\"stylesheet\" href=\"site.css\">"), std::string::npos) << name;
        EXPECT_NE(html.find("<script src=\"site.js\"></script>"), std::string::npos) << name;
        EXPECT_EQ(html.find("<style"), std::string::npos) << name;
        EXPECT_EQ(html.find(" style=\""), std::string::npos) << name;
        EXPECT_EQ(html.find("http:"), std::string::npos) << name;
        EXPECT_EQ(html.find("https:"), std::string::npos) << name;
        EXPECT_NE(html.find("content=\"default-src &#39;none&#39;; style-src &#39;self&#39;; script-src "
                            "&#39;self&#39;; base-uri &#39;none&#39;; form-action &#39;none&#39;\""),
                  std::string::npos)
            << name;
    }
}

TEST(SitePages, RecordTextsStayText) {
    const Pages pages;
    // U+FFFD in UTF-8, the character that takes the place of bytes that are not valid UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    for (const auto &[name, html] : pages.all()) {
        // One script: the page's own, at its end.
        EXPECT_EQ(occurrences(html, "<script"), 1u) << name;
        EXPECT_EQ(html.find("<img"), std::string::npos) << name;
        EXPECT_EQ(html.find("<b>"), std::string::npos) << name;
        // The quote is part of the search on purpose: the escaped record text still contains
        // onerror= followed by &quot;, which is harmless as text, while a raw quote would mean a
        // real attribute.
        EXPECT_EQ(html.find("onerror=\""), std::string::npos) << name;
        // The byte 0xFF cannot occur in valid UTF-8, so finding it means a record's bytes were
        // copied unchecked.
        EXPECT_EQ(html.find('\xff'), std::string::npos) << name;
    }
    const std::string &physics = pages.rows[0];
    EXPECT_NE(physics.find("<li>&lt;script&gt;document.documentElement.setAttribute(&#39;data-pwned&#39;,&#39;1&#39;)"
                           "&lt;/script&gt;&lt;img src=x onerror=&quot;document.title=&#39;pwned&#39;&quot;&gt; "
                           "&quot;quoted&quot; &amp; &#39;single&#39;</li>"),
              std::string::npos);
    // A control character is shown as a visible escape: the page holds a backslash, "x07" and no
    // bell byte.
    EXPECT_NE(physics.find("<li>bad " + fffd + fffd + " bytes, cut " + fffd + fffd + " and bell \\x07 here</li>"),
              std::string::npos);
    EXPECT_NE(physics.find("text body-&gt;mass &gt; 0.0f &amp;&amp; &lt;ok&gt;"), std::string::npos);
    EXPECT_NE(pages.index.find(">Render&lt;b&gt;Frame&lt;/b&gt; &amp; &quot;co&quot; | GameLoop</a>"),
              std::string::npos);
    // The stuck files' names and reasons come from outside as well.
    EXPECT_NE(pages.index.find("<li><code>3/1.2/bin/&lt;img src=x onerror=&quot;alert(1)&quot;&gt;" + fffd +
                               ".bin</code> (build-7:/srv/&lt;i&gt;crash&lt;/i&gt;), offset 12: read error: "
                               "Input/output error &amp; &lt;more&gt;</li>"),
              std::string::npos);
    EXPECT_NE(pages.index.find("<li><code>3/1.2/bin/0BAD-0001.bin</code> (build-7:/srv/crash), offset 4096: "
                               "malformed frame header</li>"),
              std::string::npos);
}

// A row's correlations, when asked for, and its samples of the newest
// versions, each with its version, place and report.
TEST(SitePages, CorrelationsAndSamplesFollowTheModel) {
    const Pages pages;
    const std::string &physics = pages.rows[0];
    // The last column is the difference of the two shares in percentage points: 80.0 - 25.0 =
    // +55.0.
    EXPECT_NE(physics.find("<tr><td>adapter</td><th scope=\"row\"><code>GeForce 8800: nv4_disp.dll (6.16.0.6667)"
                           "</code></th><td class=\"num\">80.0%</td><td class=\"num\">25.0%</td>"
                           "<td class=\"num\">+55.0 pp</td></tr>"),
              std::string::npos)
        << physics;
    // A negative difference is written with the minus sign U+2212, so a search for a plain hyphen
    // would not find it.
    EXPECT_NE(physics.find("<td class=\"num\">\u221220.0 pp</td>"), std::string::npos);
    // Newest first, with versions compared by number: 1.10 comes before 1.2, where a descending
    // text sort would put 1.2 first. A missing 1.10 sample gives npos and fails the comparison.
    EXPECT_LT(physics.find("<h3>Version 1.10</h3><p class=\"muted\">From <code>/srv/crashes/3/1.10/bin/"
                           "C175-211E.bin@412</code></p><pre class=\"report\">excDesc: assertion failure\n</pre>"),
              physics.find("<h3>Version 1.2</h3>"));
    // Needed beside the comparison above, which would also hold if this heading were missing, as
    // npos is larger than any position.
    EXPECT_NE(physics.find("<h3>Version 1.2</h3>"), std::string::npos);
    const std::string audio = pages.rows[2];
    ASSERT_NE(audio.find("MixVoices"), std::string::npos);
    // Correlations that were asked for but found nothing get a sentence saying so; those not asked
    // for leave out the whole section, as row 1 shows below.
    EXPECT_NE(audio.find("No attribute is in enough of this row's crashes."), std::string::npos);
    EXPECT_EQ(audio.find("id=\"samples\""), std::string::npos);               // none
    EXPECT_EQ(pages.rows[1].find("id=\"correlations\""), std::string::npos);  // not asked for
}

TEST(SitePages, IndexTableFollowsTheModel) {
    const Pages pages;
    static const std::regex row(
        "<tr data-sessions=\"([^\"]*)\" data-versions=\"([^\"]*)\"><td class=\"num\">([0-9]+)</td><th scope=\"row\">"
        "<a href=\"([^\"]+)\">([^<]*)</a>(.*?)</th><td class=\"num\" data-key=\"([0-9]+)\">([0-9,]+)</td>");
    std::vector<std::smatch> rows;
    for (auto it = std::sregex_iterator(pages.index.begin(), pages.index.end(), row); it != std::sregex_iterator();
         ++it) {
        rows.push_back(*it);
    }
    ASSERT_EQ(rows.size(), pages.site.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto &r = pages.site.rows[i];
        EXPECT_EQ(rows[i][3], std::to_string(r.rank));
        EXPECT_EQ(rows[i][4], pages.names[i]);
        EXPECT_EQ(rows[i][7], std::to_string(r.count));
        EXPECT_EQ(rows[i][6].str().find("badge new") != std::string::npos, r.isNew) << r.title;
        EXPECT_EQ(rows[i][6].str().find("badge gone") != std::string::npos, r.isGone) << r.title;
    }
    EXPECT_EQ(rows[0][1], "3 4");
    EXPECT_EQ(rows[0][2], "1.1 1.2 1.10");
    EXPECT_EQ(rows[0][8], "60");
    // The filters offer what the model says, each session type with its
    // versions and its name, the page's own selection selected.
    EXPECT_NE(
        pages.index.find("<option value=\"\" selected>All</option><option value=\"3\" data-versions=\"1.1 1.2 "
                         "1.10\">3 Multiplayer</option><option value=\"4\" data-versions=\"1.2 1.10\">4</option>"),
        std::string::npos);
    EXPECT_NE(pages.index.find("<td class=\"col-sess\">3 Multiplayer, 4</td>"), std::string::npos);
    EXPECT_NE(pages.index.find("<option value=\"1.1\">1.1</option><option value=\"1.2\">1.2</option>"
                               "<option value=\"1.10\">1.10</option>"),
              std::string::npos);
    EXPECT_EQ(pages.index.find("<select id=\"f-rows\""), std::string::npos);  // rows merged are not offered
    EXPECT_NE(pages.index.find("<form id=\"filters\" class=\"filters\" hidden"), std::string::npos);
    // The chart stacks the top rows and puts the rest, 4 crashes in 1.2, as "other".
    EXPECT_NE(pages.index.find("<title>other, Version 1.2: 4</title>"), std::string::npos);
    EXPECT_NE(pages.index.find("Stacked by the top 7 rows"), std::string::npos);
}

// A title in two session types makes two rows; the table's Session column
// and the chart's legend tell them apart.
TEST(SitePages, OneTitleInTwoSessionTypesStaysApart) {
    cxr::site::Site site = cxr::test::exampleSite();
    site.rows[2].title = site.rows[1].title;
    site.rows[2].key = "twin";
    site.rows[1].sessionTypes = {{"3", site.rows[1].count}};
    site.rows[2].sessionTypes = {{"5", site.rows[2].count}};
    const auto names = cxr::site::rowPageNames(site.rows);
    const std::string index = cxr::site::indexPageHtml(site, names);
    const std::string title = cxr::site::escapeHtml(site.rows[1].title);
    EXPECT_NE(index.find(title + " (session 3 Multiplayer)"), std::string::npos);
    EXPECT_NE(index.find(title + " (session 5)"), std::string::npos);
    // A title of one row only keeps its name alone.
    EXPECT_EQ(index.find(cxr::site::escapeHtml(site.rows[0].title) + " (session"), std::string::npos);
    EXPECT_NE(index.find("<td class=\"col-sess\">5</td></tr>"), std::string::npos);
    EXPECT_NE(index.find("data-sort=\"text\">Session</th>"), std::string::npos);
}

TEST(SitePages, RowPagesLinkToEachOther) {
    const Pages pages;
    static const std::regex href("href=\"([^\"]+)\"");
    for (size_t r = 0; r < pages.rows.size(); ++r) {
        const std::string &html = pages.rows[r];
        std::set<std::string> targets;
        for (auto it = std::sregex_iterator(html.begin(), html.end(), href); it != std::sregex_iterator(); ++it) {
            targets.insert((*it)[1]);
        }
        EXPECT_TRUE(targets.count("index.html"));
        EXPECT_FALSE(targets.count(pages.names[r])) << "a page links to itself";
        // Every row page links to all the others, not just to its neighbours.
        for (size_t other = 0; other < pages.rows.size(); ++other) {
            if (other == r) continue;
            EXPECT_TRUE(targets.count(pages.names[other])) << r << " -> " << other;
        }
        if (r > 0) {
            EXPECT_NE(html.find("<a rel=\"prev\" href=\"" + pages.names[r - 1] + "\">"), std::string::npos);
        }
        // The first row has no previous page and the last no next one. Adding to r, not
        // subtracting from the size, avoids wrapping an unsigned zero.
        if (r + 1 < pages.rows.size()) {
            EXPECT_NE(html.find("<a rel=\"next\" href=\"" + pages.names[r + 1] + "\">"), std::string::npos);
        }
    }
    // The row's chart shows every version of the selection its session
    // types have, 0 where it has no crash.
    EXPECT_NE(pages.rows[4].find("Version 1.1: 0. Version 1.2: 0. Version 1.10: 6."), std::string::npos);
    EXPECT_NE(pages.rows[2].find("Crashes per version of this row. Version 1.2: 10. Version 1.10: 20. "),
              std::string::npos);
    // The exception's code beside its name, the first and last seen dates,
    // and alike comments once with their count.
    EXPECT_NE(pages.rows[0].find("assertion failure <code class=\"code\">0xE0000002</code>"), std::string::npos);
    EXPECT_NE(pages.index.find("assertion failure <code class=\"code\">0xE0000002</code></td>"), std::string::npos);
    EXPECT_NE(pages.rows[0].find("<div class=\"k\">First seen</div><div class=\"v\">2026-11-02T08:15:00Z</div>"),
              std::string::npos);
    EXPECT_NE(pages.rows[0].find("<li>player fell through the floor near the bridge<span class=\"times\"> \u2014 "
                                 "2</span></li>"),
              std::string::npos);
    EXPECT_EQ(occurrences(pages.rows[0], "player fell through"), 1u);
    // Share bars are scaled to the largest row: the top row's bar is full,
    // the second's (45 of 60 crashes) three quarters.
    const auto bar = [&](int rank) {
        const std::string &html = pages.index;
        const size_t row = html.find("<td class=\"num\">" + std::to_string(rank) + "</td><th scope=\"row\">");
        const size_t cell = html.find("<td class=\"sharecell\"", row);
        const size_t fill = html.find("<rect width=\"", html.find("<rect width=\"", cell) + 1) + 13;
        return row == std::string::npos ? std::string() : html.substr(fill, html.find('"', fill) - fill);
    };
    EXPECT_EQ(bar(1), "80");
    // The full width is 80, so 80 * 45 / 60 = 60.
    EXPECT_EQ(bar(2), "60");
    // Each signature is one token: lines break between signatures only.
    EXPECT_NE(pages.index.find("<div class=\"sigs\"><span class=\"sig\">0A1B-2C3D</span> <span class=\"sig\">"
                               "C175-211E</span></div>"),
              std::string::npos);
}

TEST(SitePages, PageNamesAreStableAndDistinct) {
    std::vector<cxr::site::Row> rows(3);
    rows[0].key = "PhysicsStep | GameLoop";
    rows[1].key = "RenderFrame";
    rows[2].key = "PhysicsStep | GameLoop";  // a repeated key still gets its own page
    const auto names = cxr::site::rowPageNames(rows);
    EXPECT_EQ(names[0], cxr::site::rowPageNames({rows[0]})[0]);
    EXPECT_EQ(names[2], names[0].substr(0, names[0].size() - 5) + "-2.html");
    EXPECT_NE(names[0], names[1]);
    for (const auto &n : names) EXPECT_TRUE(cxr::site::isSitePageName(n)) << n;
    // The views' data files, the style sheet and the script.
    for (const cxr::site::View &v : {cxr::site::View{"", "", false}, cxr::site::View{"3", "1.10", true},
                                     cxr::site::View{"65535", "65535.65535", false}})
        EXPECT_TRUE(cxr::site::isSitePageName(cxr::site::viewDataName(v))) << cxr::site::viewDataName(v);
    EXPECT_EQ(cxr::site::viewDataName({"3", "1.10", true}), "view-merged-s3-v1.10.js");
    EXPECT_EQ(cxr::site::viewDataName({"", "", false}), "view-split-sall-vall.js");
    EXPECT_TRUE(cxr::site::isSitePageName("site.css"));
    EXPECT_TRUE(cxr::site::isSitePageName("site.js"));
    // The views' pages of earlier sites, for a run over them to remove.
    EXPECT_TRUE(cxr::site::isSitePageName("view-split-sall-vall.html"));
    EXPECT_TRUE(cxr::site::isSitePageName("view-merged-s3-v1.10.html"));
    for (const char *other :
         {"view-split-s3-v1.js", "view-merged-sx-vall.js", "view-all-s3-vall.js", "view-split-s123456-vall.js",
          "view-split-sall-v1.2.j", "view-split-sall.js", "view-split-s-vall.js", "view-split-sall-v../a.js",
          "view-split-sall-v1.2.htm", "view-split-s-vall.html", "site.css.tmp", "other.js"})
        EXPECT_FALSE(cxr::site::isSitePageName(other)) << other;
    for (const char *other : {"crash-0123456789abcdef.htm", "crash-0123456789ABCDEF.html", "crash-01234.html",
                              "../crash-0123456789abcdef.html", "crash-0123456789abcdef-.html",
                              "crash-0123456789abcdef-x.html", "notes.html", ".cxrtop-site", ""}) {
        EXPECT_FALSE(cxr::site::isSitePageName(other)) << other;
    }
}

// A view's page is the index page of its own selection: its rows link to
// the main site's pages of the same rows, and a row the main site does not
// show is plain text.
TEST(SitePages, AViewLinksItsRowsToTheMainPages) {
    const Pages pages;
    cxr::site::Site site = pages.site;
    site.views[0].rows.push_back(site.views[0].rows.back());
    site.views[0].rows.back().key = "not in the main table";
    site.views[0].rows.back().title = "Only <here>";
    const std::string view = cxr::site::viewPartsHtml(site, 0, pages.names);
    EXPECT_NE(view.find("<a href=\"" + pages.names[2] + "\">MixVoices | AudioThread</a>"), std::string::npos);
    EXPECT_NE(view.find("<a href=\"" + pages.names[0] + "\">PhysicsStep | GameLoop | main</a>"), std::string::npos);
    EXPECT_NE(view.find("<span class=\"title\">Only &lt;here&gt;</span>"), std::string::npos);
    // The index's own selection is named for the script, and the rows the
    // limit cut are counted.
    EXPECT_NE(pages.index.find("data-index=\"view-split-sall-vall.js\""), std::string::npos);
    EXPECT_NE(view.find("ranked by crash count: 3 rows"), std::string::npos);
    site.views[0].rowsInSelection = 12;
    EXPECT_NE(cxr::site::viewPartsHtml(site, 0, pages.names).find("ranked by crash count: top 3 of 12 rows"),
              std::string::npos);
}

// The single-quoted strings of a view's data file, decoded (\\, \' and
// \uXXXX), and what lies between them.
struct ScriptStrings {
    std::vector<std::string> strings;
    std::string between;
};
ScriptStrings scriptStrings(const std::string &js) {
    ScriptStrings out;
    for (size_t i = 0; i < js.size(); ++i) {
        if (js[i] != '\'') {
            out.between += js[i];
            continue;
        }
        std::string text;
        for (++i; i < js.size() && js[i] != '\''; ++i) {
            if (js[i] != '\\') {
                text += js[i];
            } else if (js[i + 1] == 'u') {
                const unsigned long c = std::stoul(js.substr(i + 2, 4), nullptr, 16);
                if (c < 0x80)
                    text += static_cast<char>(c);
                else
                    text += c == 0x2028 ? "\u2028" : "\u2029";
                i += 5;
            } else {
                text += js[++i];
            }
        }
        out.strings.push_back(text);
    }
    return out;
}

// A view's data file is one call of the index's script with the view's
// parts as strings: whatever its texts hold (quotes, backslashes, markup,
// control characters, the line separators), each string ends where it
// should and holds the parts' HTML, escaped as on a page.
TEST(SitePages, AViewsDataFileHoldsItsPartsAsStrings) {
    const Pages pages;
    cxr::site::Site site = pages.site;
    cxr::site::Row &hostile = site.views[0].rows.front();
    hostile.title = "'); document.title = 'pwned'; ('\\'\"</script><img src=x onerror=alert(1)>\u2028\u2029\x01";
    site.views[0].selection = "session type 4 '\\ \u2028\n";
    const std::string js = cxr::site::viewDataJs(site, 0, pages.names);
    // One line per part, no line separator a script would end a line at.
    EXPECT_EQ(js.find("\u2028"), std::string::npos);
    EXPECT_EQ(js.find("\u2029"), std::string::npos);
    EXPECT_EQ(js.find('\x01'), std::string::npos);
    const ScriptStrings data = scriptStrings(js);
    EXPECT_EQ(data.between,
              "cxrSiteView({view: , title: , selection: , caption: ,\nrows: ,\nhtml: {: ,\n: ,\n: }});\n");
    ASSERT_EQ(data.strings.size(), 11u) << js;
    EXPECT_EQ(data.strings[0], cxr::site::viewDataName(site.views[0].view));
    EXPECT_EQ(data.strings[1], "Top crashers \u2014 " + site.views[0].selection);
    EXPECT_EQ(data.strings[2], site.views[0].selection);
    EXPECT_EQ(data.strings[5], "selection-summaries");
    EXPECT_EQ(data.strings[7], "selection-figures");
    EXPECT_EQ(data.strings[9], "selection-stuck");
    const std::string parts =
        data.strings[6] + data.strings[8] + cxr::site::escapeHtml(data.strings[3]) + data.strings[4] + data.strings[10];
    EXPECT_EQ(parts, cxr::site::viewPartsHtml(site, 0, pages.names));
    EXPECT_EQ(parts.find("<img"), std::string::npos);
    EXPECT_EQ(parts.find("<script"), std::string::npos);
    EXPECT_NE(cxr::test::withoutWordBreaks(parts).find("&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;"),
              std::string::npos);
}

}  // namespace

// The names of the session types wherever a session type shows; the
// state once, in words; a row of many signatures lists a few.
TEST(SitePages, NamesStatesAndSignaturesAsShown) {
    const Pages pages;
    const std::string &physics = pages.rows[0];
    EXPECT_NE(physics.find("Session types</div><div class=\"v\">3 Multiplayer, 4</div>"), std::string::npos);
    EXPECT_NE(physics.find("State</div><div class=\"v\">regressed in 1.10 (fixed in 1.2)</div>"), std::string::npos);
    EXPECT_NE(pages.rows[1].find("State</div><div class=\"v\">resolved in 1.11</div>"), std::string::npos);
    for (const auto &[name, html] : pages.all()) EXPECT_EQ(html.find("regressed, regressed"), std::string::npos);
    // The filters name the session types as the table does.
    EXPECT_NE(pages.index.find(">3 Multiplayer</option>"), std::string::npos);

    const size_t shader = pages.index.find("d3d9.dll!?CompileShader");
    ASSERT_NE(shader, std::string::npos);
    const std::string row = pages.index.substr(shader, pages.index.find("</th>", shader) - shader);
    EXPECT_NE(row.find("<div class=\"sigs\"><span class=\"sig\">A000-0B00</span> <span class=\"sig\">A001-0B01</span> "
                       "<span class=\"sig\">A002-0B02</span> <span class=\"more\">37 more</span></div>"),
              std::string::npos)
        << row;
    // Its page lists every one.
    EXPECT_NE(pages.rows[7].find("<code>A027-0B27</code>"), std::string::npos);
}

// A summary lists its first rows, linked where the site has their page,
// and says how many more there are with the command that lists them.
TEST(SitePages, SummariesSayWhatTheyLeaveOut) {
    cxr::site::Site site = cxr::test::exampleSite();
    site.summaries = {{"regressed",
                       "Regressed",
                       {{site.rows[0].key, site.rows[0].title, "regressed in 1.10", 1},
                        {"title 3 Elsewhere", "Elsewhere@Far", "regressed in 1.2", 26}},
                       3,
                       "cxrtop --state regressed"},
                      {"rising", "Rising", {}, 0, "cxrtop --spiking"}};
    const auto names = cxr::site::rowPageNames(site.rows);
    const std::string index = cxr::test::withoutWordBreaks(cxr::site::indexPageHtml(site, names));
    const size_t at = index.find("<h2 id=\"regressed\">Regressed</h2>");
    ASSERT_NE(at, std::string::npos);
    const std::string section = index.substr(at, index.find("</section>", at) - at);
    EXPECT_NE(section.find("<li><span class=\"muted\">#1</span> <a href=\"" + names[0] + "\">"), std::string::npos)
        << section;
    EXPECT_NE(section.find("<li><span class=\"muted\">#26</span> Elsewhere@Far <span class=\"muted\">regressed in "
                           "1.2</span></li>"),
              std::string::npos)
        << section;
    EXPECT_NE(section.find("<p class=\"more\">3 more: <code>cxrtop --state regressed</code></p>"), std::string::npos);
    EXPECT_EQ(index.find("id=\"rising\""), std::string::npos);  // an empty summary is left out
}
