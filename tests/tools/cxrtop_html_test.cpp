// cxrtop --html end to end: the example crash log split and indexed, its
// top crashers written as a site, read back against cxrtop's JSON, and
// loaded in a real browser.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/open_database.h"
#include "site/headless_browser.h"
#include "site/html_escape.h"
#include "site/page_text.h"
#include "support/index_tree.h"
#include "support/record_builder.h"

namespace fs = std::filesystem;
using namespace cxr::test;
using nlohmann::json;

namespace {

struct IndexRow {
    std::string rank, page, count;
};

// The rows of the top-crashers table of index.html, as written or as the
// browser rendered them.
std::vector<IndexRow> tableRows(const std::string &html) {
    static const std::regex row(
        "<tr data-sessions=\"[^\"]*\" data-versions=\"[^\"]*\"><td class=\"num\">([0-9]+)"
        "</td><th scope=\"row\"><a href=\"([^\"]+)\">.*?</th><td class=\"num\" "
        "data-key=\"([0-9]+)\">");
    std::vector<IndexRow> rows;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), row); it != std::sregex_iterator(); ++it)
        rows.push_back({(*it)[1], (*it)[2], (*it)[3]});
    return rows;
}

// A page of the site as its text reads, the places where names may wrap
// taken out.
std::string pageText(const std::string &path) { return withoutWordBreaks(slurp(path)); }

std::vector<std::string> filesIn(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The report cxrdump prints for the frame at `offset` of its output.
std::string dumpedReport(const std::string &dump, const std::string &file, int64_t offset) {
    const std::string head = "==> " + file + " offset " + std::to_string(offset) + " count ";
    const size_t at = dump.find(head);
    if (at == std::string::npos) return "(no frame " + head + ")";
    const size_t start = dump.find('\n', at) + 1;
    size_t end = dump.find("\n==> ", start);
    if (end == std::string::npos) end = dump.size();
    std::string report = dump.substr(start, end - start);
    while (!report.empty() && report.back() == '\n') report.pop_back();
    return report;
}

class CxrtopHtml : public ::testing::Test {
protected:
    cxr::test::TempDir dir;
    std::string crash = dir.file("crash");
    std::string site = dir.file("out/site");
    std::string catalog = dir.file("maps/catalog.txt");

    void SetUp() override {
        const fs::path examples = fs::path(CXR_SOURCE_DIR) / "examples";
        fs::copy(examples / "maps", dir.file("maps"), fs::copy_options::recursive);
        const Outcome split = runProgram({CXRSPLIT_BIN, "-c", crash, (examples / "crash.log").string()});
        ASSERT_EQ(split.status, 0) << split.err;
        const Outcome index = cxrindex(crash, {"--quiet", "--catalog", catalog});
        ASSERT_EQ(index.status, 0) << index.err;
    }

    std::vector<json> jsonRows(std::vector<std::string> more) {
        more.insert(more.end(), {"--json"});
        const Outcome o = cxrtop(crash, more);
        EXPECT_EQ(o.status, 0) << o.err;
        return jsonLines(o.out);
    }
};

// Every row of the grouped table, in order, with its page: its title,
// signatures, comments and the sample record's report symbolized through
// the catalog the index was made with, as cxrdump prints it.
TEST_F(CxrtopHtml, SiteShowsTheRowsOfTheIndex) {
    const Outcome o = cxrtop(crash, {"--html", site});
    ASSERT_EQ(o.status, 0) << o.err;
    // The index, the 9 rows, the data of the 9 views the filters offer
    // (session types 3 and 5, versions 1.2 and 2.0, each session type's
    // version, one row per session type; merged over session types, every
    // session type of every version and of each; but the index's own), the
    // style sheet and the script.
    EXPECT_EQ(o.out, site + "/index.html: 9 rows; 21 pages written, 0 removed\n");
    EXPECT_EQ(o.err, "");

    const auto expected = jsonRows({"--limit", "0"});
    const std::string index = pageText(site + "/index.html");
    const auto rows = tableRows(index);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const json &want = expected[i];
        SCOPED_TRACE(want["title"].get<std::string>());
        EXPECT_EQ(rows[i].rank, std::to_string(want["rank"].get<int>()));
        EXPECT_EQ(rows[i].count, std::to_string(want["count"].get<int64_t>()));
        const std::string page = pageText(site + "/" + rows[i].page);
        ASSERT_FALSE(page.empty()) << rows[i].page;
        EXPECT_NE(page.find("<h1>" + cxr::site::escapeHtml(want["title"].get<std::string>())), std::string::npos);
        // The top frame symbolized through the catalog, as the title is,
        // with its place beside it.
        if (!want["stack"].empty() && want["stack"][0]["module"] == "game.exe") {
            const auto &top = want["stack"][0];
            char place[64];
            std::snprintf(place, sizeof place, " (game.exe@0x%x)", top["offset"].get<unsigned>());
            const std::string head = "Top frame</div><div class=\"v\"><code>";
            const size_t at = page.find(head);
            ASSERT_NE(at, std::string::npos);
            const std::string frame = page.substr(at + head.size(), page.find("</code>", at) - at - head.size());
            EXPECT_TRUE(frame.ends_with(place)) << frame;
            EXPECT_GT(frame.size(), std::strlen(place)) << frame;  // a function's name in front
        }
        for (const auto &signature : want["signatures"])
            EXPECT_NE(page.find("<code>" + signature.get<std::string>() + "</code>"), std::string::npos);
        // Each comment, alike ones once with their count.
        std::map<std::string, int> times;
        for (const auto &comment : want["comments"]) ++times[comment.get<std::string>()];
        for (const auto &[comment, n] : times)
            EXPECT_NE(
                page.find("<li>" + cxr::site::escapeHtml(comment) +
                          (n > 1 ? "<span class=\"times\"> \u2014 " + std::to_string(n) + "</span>" : "") + "</li>"),
                std::string::npos)
                << comment;
        const std::string file = want["sample"]["file"].get<std::string>();
        const int64_t offset = want["sample"]["offset"].get<int64_t>();
        // The sample's place as the argument that dumps it alone.
        const std::string place = crash + "/" + file + "@" + std::to_string(offset);
        EXPECT_NE(page.find("From <code>" + cxr::site::escapeHtml(place) + "</code>"), std::string::npos);
        const Outcome dump = runProgram({CXRDUMP_BIN, "--catalog", catalog, place});
        ASSERT_EQ(dump.status, 0) << dump.err;
        const std::string report = dumpedReport(dump.out, crash + "/" + file, offset);
        EXPECT_NE(page.find("<pre class=\"report\">" + cxr::site::escapeHtml(report) + "</pre>"), std::string::npos)
            << report;
    }
    // The reports are symbolized through the catalog the index was made with.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const IndexRow &r) {
        return pageText(site + "/" + r.page).find("game.exe  PhysicsStep") != std::string::npos;
    }));
    // The totals, and every version of the selection in the chart.
    EXPECT_NE(index.find("<div class=\"k\">Crashes</div><div class=\"v\">20</div>"), std::string::npos);
    EXPECT_NE(index.find("<desc>Crashes per version. Version 1.2: 10 ("), std::string::npos);
    EXPECT_NE(index.find(". Version 2.0: 10 ("), std::string::npos);

    // The browser shows the same rows in the same order, and runs the
    // page's script without an error.
    const cxr::test::BrowserRun b = cxr::test::runBrowser({"--dump-dom"}, cxr::test::fileUrl(site + "/index.html"));
    ASSERT_EQ(b.run.status, 0) << b.run.err;
    EXPECT_TRUE(b.console.empty()) << b.console.front();
    EXPECT_NE(b.run.out.find("data-script=\"ready\""), std::string::npos);
    const auto shown = tableRows(b.run.out);
    ASSERT_EQ(shown.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(shown[i].rank, rows[i].rank);
        EXPECT_EQ(shown[i].page, rows[i].page);
        EXPECT_EQ(shown[i].count, rows[i].count);
    }
}

// A second run with a smaller selection removes the pages of the rows it no
// longer shows and keeps what else is in the directory; the rows by bucket
// are a site as well.
TEST_F(CxrtopHtml, RunsAgainOverTheSameDirectory) {
    ASSERT_EQ(cxrtop(crash, {"--html", site}).status, 0);
    EXPECT_EQ(filesIn(site).size(), 22u);  // the index, 9 rows, 9 views, style, script and the list of pages
    std::ofstream(site + "/README.txt") << "ours";

    Outcome o = cxrtop(crash, {"--html", site, "--session", "3", "--limit", "2"});
    ASSERT_EQ(o.status, 0) << o.err;
    // One session type of one version: the merged rows are the one view.
    EXPECT_EQ(o.out, site + "/index.html: 2 rows; 6 pages written, 15 removed\n");
    auto rows = tableRows(pageText(site + "/index.html"));
    ASSERT_EQ(rows.size(), 2u);
    const auto expected = jsonRows({"--session", "3", "--limit", "2"});
    ASSERT_EQ(expected.size(), 2u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].count, std::to_string(expected[i]["count"].get<int64_t>()));
    std::vector<std::string> now{".cxrtop-site", "README.txt", "index.html",
                                 rows[0].page,   rows[1].page, "view-merged-sall-vall.js",
                                 "site.css",     "site.js"};
    std::sort(now.begin(), now.end());
    EXPECT_EQ(filesIn(site), now);
    // Crashes of session type 3 past the top two still count in the chart, as "other".
    const std::string index = pageText(site + "/index.html");
    EXPECT_NE(index.find("<p class=\"selection\">session type 3, all versions, top 2</p>"), std::string::npos);
    EXPECT_NE(index.find("<title>other, Version 1.2: "), std::string::npos);

    o = cxrtop(crash, {"--html", site, "--group", "signature", "--limit", "0"});
    ASSERT_EQ(o.status, 0) << o.err;
    // Buckets are not merged: six views.
    EXPECT_EQ(o.out, site + "/index.html: 10 rows; 19 pages written, 3 removed\n");
    rows = tableRows(pageText(site + "/index.html"));
    const auto buckets = jsonRows({"--group", "signature", "--limit", "0"});
    ASSERT_EQ(rows.size(), buckets.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].count, std::to_string(buckets[i]["count"].get<int64_t>()));
        EXPECT_NE(pageText(site + "/" + rows[i].page).find("<code>" + buckets[i]["signature"].get<std::string>()),
                  std::string::npos);
    }
    EXPECT_TRUE(fs::exists(site + "/README.txt"));
}

// Texts from a record are text on every page, in the file and in the
// browser; the only script is the site's own.
TEST_F(CxrtopHtml, RecordTextsStayTextInThePages) {
    cxr::test::TempDir other;
    const std::string tree = other.file("crash");
    const char *hostile = "<script>alert(1)</script> \"q\" & 'a' \xff\xfe";
    cxr::test::RecordBuilder b;
    b.code(0xC0000005u).flags(0, 0x401000).module(0x1234, hostile).stack(1, 0x10);
    const std::string desc = std::string(hostile) + "@@##" + hostile + "," + hostile + ",1,2;" + hostile;
    b.sysDesc(desc.c_str()).app(7, 1, 2, 3, 4).comment(hostile);
    SampleFrame f{};
    ASSERT_NE(cxr_writeOutputStream(b.get(), &f.buf), RESULT_INVALID);
    f.ninst = 1;
    ASSERT_TRUE(cxr::examples::appendToTree(tree, {f}));
    ASSERT_EQ(cxrindex(tree, {"--quiet"}).status, 0);
    ASSERT_EQ(cxrtop(tree, {"--html", site}).status, 0);
    const std::string escaped = "&lt;script&gt;alert(1)&lt;/script&gt; &quot;q&quot; &amp; &#39;a&#39; \xef\xbf\xbd";
    std::vector<std::string> pages;
    for (const auto &name : filesIn(site)) {
        if (name.size() < 5 || name.substr(name.size() - 5) != ".html") continue;
        pages.push_back(name);
        const std::string page = pageText(site + "/" + name);
        std::size_t scripts = 0;
        for (std::size_t i = page.find("<script"); i != std::string::npos; i = page.find("<script", i + 1)) ++scripts;
        EXPECT_EQ(scripts, 1u) << name;
        EXPECT_EQ(page.find('\xff'), std::string::npos) << name;
        EXPECT_NE(page.find(escaped), std::string::npos) << name;
    }
    ASSERT_EQ(pages.size(), 2u);                // the index and the row's page
    pages.push_back("index.html#rows=merged");  // the merged rows' view, from its data file
    for (const auto &name : pages) {
        const cxr::test::BrowserRun run = cxr::test::runBrowser({"--dump-dom"}, cxr::test::fileUrl(site + "/" + name));
        ASSERT_EQ(run.run.status, 0) << run.run.err;
        EXPECT_TRUE(run.console.empty()) << name << ": " << run.console.front();
        EXPECT_NE(run.run.out.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << name;
        EXPECT_EQ(run.run.out.find("<script>alert(1)"), std::string::npos) << name;
    }
}

// A log damaged mid-file: the index page lists it with where and why its
// indexing stopped, counts it among the damaged frames, stays valid HTML,
// and drops it once the file is mended and indexed again.
TEST_F(CxrtopHtml, IndexPageListsStuckFilesUntilMended) {
    std::vector<std::string> logs;
    for (const auto &e : fs::recursive_directory_iterator(crash))
        if (e.path().extension() == ".bin") logs.push_back(fs::relative(e.path(), crash).string());
    std::sort(logs.begin(), logs.end());
    ASSERT_FALSE(logs.empty());
    const std::string log = logs.front(), path = crash + "/" + log;
    const std::string frames = slurp(path);
    ASSERT_FALSE(frames.empty());
    auto rewrite = [&](const std::string &contents) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << contents;
    };
    rewrite(frames + std::string(12, 'x') + frames);
    EXPECT_EQ(cxrindex(crash, {"--quiet"}).status, 2);

    for (const std::vector<std::string> &group : {std::vector<std::string>{}, {"--group", "signature"}}) {
        std::vector<std::string> args{"--html", site};
        args.insert(args.end(), group.begin(), group.end());
        ASSERT_EQ(cxrtop(crash, args).status, 0);
        const std::string index = pageText(site + "/index.html");
        EXPECT_NE(index.find("<h2 id=\"stuck\">Files stopped short</h2>"), std::string::npos) << index;
        EXPECT_NE(index.find("<li><code>" + cxr::site::escapeHtml(log) + "</code> ("), std::string::npos) << index;
        EXPECT_NE(index.find("), offset " + std::to_string(frames.size()) + ": malformed frame header</li>"),
                  std::string::npos)
            << index;
        EXPECT_NE(index.find("<div class=\"k\">Damaged frames</div><div class=\"v\">1</div>"), std::string::npos);
        const Outcome tidy =
            runProgram({CXR_TIDY, "-e", "-q", site + "/index.html"}, ProgramOptions().within(std::chrono::seconds(30)));
        EXPECT_EQ(tidy.status, 0) << tidy.err;
        EXPECT_EQ(tidy.err, "");
    }

    rewrite(frames + frames);
    EXPECT_EQ(cxrindex(crash, {"--quiet"}).status, 0);
    ASSERT_EQ(cxrtop(crash, {"--html", site}).status, 0);
    const std::string index = pageText(site + "/index.html");
    EXPECT_EQ(index.find("Files stopped short"), std::string::npos);
    EXPECT_NE(index.find("<div class=\"k\">Damaged frames</div><div class=\"v\">0</div>"), std::string::npos);
}

// The index names the sample's file; a name that leaves the crash tree (an
// index written elsewhere, or tampered with) is not followed, and without a
// crash directory no sample is read.
TEST_F(CxrtopHtml, SamplesAreReadOnlyFromInsideTheCrashTree) {
    const std::string db = crash + "/cxrindex.db";
    cxr::db::openDatabase(db, cxr::db::OpenMode::Existing)
        ->exec("UPDATE files SET path = '../secret-' || id || '.bin'");
    ASSERT_EQ(cxrtop(crash, {"--html", site, "--limit", "1"}).status, 0);
    const auto rows = tableRows(pageText(site + "/index.html"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(pageText(site + "/" + rows[0].page).find("(the sample record is not in this crash tree: ../secret-"),
              std::string::npos);

    const Outcome o = runProgram({CXRTOP_BIN, "--db", db, "--html", site, "--limit", "1"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(pageText(site + "/" + rows[0].page).find("(the sample record is not in this crash tree"),
              std::string::npos);
}

// The summaries are of every row of the selection: the rows the limit
// cuts are in them, with their ranks (every row of the example is new).
TEST_F(CxrtopHtml, SummariesAreOfEveryRowNotOnlyThoseShown) {
    const auto every = jsonRows({"--limit", "0"});
    ASSERT_GT(every.size(), 3u);
    const Outcome o = cxrtop(crash, {"--html", site, "--limit", "2"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string index = pageText(site + "/index.html");
    const size_t at = index.find("<h2 id=\"new-rows\">New in this version</h2>");
    ASSERT_NE(at, std::string::npos) << index;
    const std::string fresh = index.substr(at, index.find("</section>", at) - at);
    size_t newRows = 0;
    for (const json &r : every) {
        if (!r["new"].get<bool>()) continue;
        ++newRows;
        const std::string rank = "<span class=\"muted\">#" + std::to_string(r["rank"].get<int>()) + "</span> ";
        // A row shown links to its page; one the limit cut has none.
        const std::string title = cxr::site::escapeHtml(r["title"].get<std::string>());
        EXPECT_NE(fresh.find(r["rank"].get<int>() <= 2 ? rank + "<a href=" : rank + title + " "), std::string::npos)
            << fresh;
    }
    EXPECT_GT(newRows, 2u);
    EXPECT_EQ(fresh.find(" more: "), std::string::npos);  // all of them fit

    // The empty stack of session type 5, resolved in 2.0, crashes again
    // in 2.0: regressed, and in the section though the limit cuts it.
    const Outcome resolve =
        runProgram({CXRTRIAGE_BIN, "--session", "5", "(empty stack)", "resolve", "--in", "2.0", crash});
    ASSERT_EQ(resolve.status, 0) << resolve.err;
    RecordBuilder b;
    b.code(CXR_CODE_ASSERT).app(5, 1, 9, 2, 0);
    SampleFrame f{};
    ASSERT_EQ(cxr_writeOutputStream(b.get(), &f.buf), RESULT_OK);
    f.ninst = 1;
    ASSERT_TRUE(cxr::examples::appendToTree(crash, {f}));
    // Seen after the decision whatever the clock says.
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--catalog", catalog, "--seen-at", "2099-01-01"}).status, 0);
    const auto now = jsonRows({"--limit", "0"});
    const auto cut = std::find_if(
        now.begin(), now.end(), [](const json &r) { return r["title"] == "(empty stack)" && r["session_type"] == 5; });
    ASSERT_NE(cut, now.end());
    ASSERT_EQ((*cut)["state"], "regressed");
    ASSERT_GT((*cut)["rank"].get<int>(), 2);
    ASSERT_EQ(cxrtop(crash, {"--html", site, "--limit", "2"}).status, 0);
    const std::string again = pageText(site + "/index.html");
    const size_t r = again.find("<h2 id=\"regressed\">Regressed</h2>");
    ASSERT_NE(r, std::string::npos);
    EXPECT_NE(again.find("<li><span class=\"muted\">#" + std::to_string((*cut)["rank"].get<int>()) +
                             "</span> (empty stack) <span class=\"muted\">regressed in 2.0 (fixed in 2.0)</span></li>",
                         r),
              std::string::npos)
        << again.substr(r, 600);
}

TEST_F(CxrtopHtml, RefusesWhatItCannotDo) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--html", site, "--json"}, "excludes"},
        {{"--html", site, "--csv"}, "excludes"},
        {{"--catalog", catalog}, "cxrtop: --catalog needs --html or --missing-symbols\n"},
        {{"--html", crash + "/cxrsplit.dat"}, "cxrtop: " + crash + "/cxrsplit.dat: not a directory\n"},
        {{"--html", site, "--catalog", dir.file("missing.txt")},
         "cxrtop: cannot read the map catalog " + dir.file("missing.txt")},
    };
    for (const auto &c : cases) {
        const Outcome o = cxrtop(crash, c.args);
        EXPECT_EQ(o.status, 1) << c.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
    EXPECT_FALSE(fs::exists(site));
}

}  // namespace
