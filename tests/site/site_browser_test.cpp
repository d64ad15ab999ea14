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
#include "site/page_layout.h"
#include "site/site_writer.h"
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
            out.push_back(d);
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
    EXPECT_NE(d.find("<form id=\"filters\" class=\"filters\" aria-label=\"Filter the rows\">"), std::string::npos);
    EXPECT_NE(d.find("Showing 9 of 9 rows"), std::string::npos);
    EXPECT_NE(d.find("data-sort=\"num\" aria-sort=\"ascending\"><button type=\"button\">Rank</button>"),
              std::string::npos);
    // The hostile title is text in the link.
    EXPECT_NE(d.find(">Render&lt;b&gt;Frame&lt;/b&gt; &amp; \"co\" | GameLoop</a>"), std::string::npos);
}

// The fragment of the address carries the filters and the sort order: here
// session type 4, by crashes, fewest first.
TEST_F(SiteInBrowser, FiltersAndSortsFromTheAddress) {
    const auto pages = doms({{"index.html", "#session=4&sort=2&dir=asc"},
                             {"index.html", "#version=1.10"},
                             {"index.html", "#session=%E0%A4%A&sort=99&version=<b>"}});
    const std::string &d = pages[0];
    const auto rows = tableRows(d);
    ASSERT_EQ(rows.size(), site_->rows.size());
    std::vector<std::string> shown;
    for (const auto &r : rows) {
        if (!r.hidden) shown.push_back(r.count);
        EXPECT_EQ(r.hidden, (" " + r.sessions + " ").find(" 4 ") == std::string::npos) << r.rank;
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"30", "60"}));
    // Sorted over all rows, hidden ones too: fewest first.
    EXPECT_EQ(rows.front().count, "1");
    EXPECT_EQ(rows.back().count, "60");
    EXPECT_NE(d.find("Showing 2 of 9 rows"), std::string::npos);
    EXPECT_NE(d.find("data-sort=\"num\" aria-sort=\"ascending\"><button type=\"button\">Crashes</button>"),
              std::string::npos);

    // A version filter, and a fragment that is not valid, select nothing wrong.
    std::vector<std::string> inVersion;
    for (const auto &r : tableRows(pages[1])) {
        if (!r.hidden) inVersion.push_back(r.rank);
    }
    EXPECT_EQ(inVersion, (std::vector<std::string>{"1", "2", "3", "5", "6"}));
    const auto junk = tableRows(pages[2]);
    EXPECT_EQ(junk.size(), site_->rows.size());
    for (const auto &r : junk) EXPECT_FALSE(r.hidden);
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

}  // namespace
