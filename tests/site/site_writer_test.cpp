// Writing the site into a directory: what it makes, replaces and removes,
// and that it touches nothing else.
#include "site/site_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "site/example_site.h"
#include "site/page_layout.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The bytes of the file at path; empty when it cannot be read.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::set<std::string> listing(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(dir)) names.insert(e.path().lexically_relative(dir).string());
    return names;
}

TEST(SiteWriter, MakesTheDirectoryAndEveryPage) {
    cxr::test::TempDir tmp;
    const std::string dir = tmp.file("a/b/site");
    const cxr::site::Site site = cxr::test::exampleSite();
    const auto written = cxr::site::writeSite(dir, site);

    const auto pages = cxr::site::rowPageNames(site.rows);
    std::set<std::string> expected{"index.html", cxr::site::kManifestName, "view-split-s4-vall.js", "site.css",
                                   "site.js"};
    expected.insert(pages.begin(), pages.end());
    EXPECT_EQ(listing(dir), expected);
    EXPECT_EQ(written.pages.size(), site.rows.size() + 4);  // the index, the rows, the one view, style and script
    EXPECT_EQ(written.pages.front(), "index.html");
    EXPECT_TRUE(written.removed.empty());
    EXPECT_EQ(readFile(dir + "/index.html").rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(readFile(dir + "/" + pages[0]).find("PhysicsStep | GameLoop | main"), std::string::npos);
    EXPECT_EQ(readFile(dir + "/view-split-s4-vall.js").rfind("cxrSiteView({", 0), 0u);
    EXPECT_EQ(readFile(dir + "/site.css"), cxr::site::styleSheet());
    EXPECT_EQ(readFile(dir + "/site.js"), cxr::site::script());
    std::string manifest = "cxrtop site pages\n";
    for (const auto &n : std::set<std::string>(written.pages.begin(), written.pages.end())) manifest += n + "\n";
    EXPECT_EQ(readFile(dir + "/" + cxr::site::kManifestName), manifest);
}

// A site of an earlier version, whose views were pages of their own: a
// run over it writes the views' data files and removes those pages.
TEST(SiteWriter, RemovesTheViewPagesOfAnEarlierSite) {
    cxr::test::TempDir tmp;
    const std::string dir = tmp.file("site");
    fs::create_directory(dir);
    put(dir + "/index.html", "an earlier index");
    put(dir + "/view-split-s4-vall.html", "an earlier view");
    put(dir + "/" + cxr::site::kManifestName, "cxrtop site pages\nindex.html\nview-split-s4-vall.html\n");
    const auto written = cxr::site::writeSite(dir, cxr::test::exampleSite());
    EXPECT_EQ(written.removed, std::vector<std::string>{"view-split-s4-vall.html"});
    EXPECT_FALSE(fs::exists(dir + "/view-split-s4-vall.html"));
    EXPECT_TRUE(fs::exists(dir + "/view-split-s4-vall.js"));
    EXPECT_EQ(readFile(dir + "/index.html").rfind("<!DOCTYPE html>", 0), 0u);
}

// A second run with fewer rows replaces its pages, removes the pages of the
// rows that are gone and leaves everything else in the directory alone:
// other files, folders, a page-like name it never made, a symbolic link.
TEST(SiteWriter, ReplacesAndRemovesOnlyItsOwnPages) {
    cxr::test::TempDir tmp;
    const std::string dir = tmp.file("site");
    cxr::site::Site site = cxr::test::exampleSite();
    cxr::site::writeSite(dir, site);
    const auto before = cxr::site::rowPageNames(site.rows);

    put(dir + "/notes.txt", "mine");
    fs::create_directory(dir + "/assets");
    put(dir + "/assets/logo.svg", "<svg/>");
    put(dir + "/crash-00000000000000aa.html", "not made by the site");
    put(tmp.file("outside.html"), "outside");
    fs::create_directory(dir + "/deeper");
    fs::create_symlink("../../outside.html", dir + "/deeper/link.html");
    put(dir + "/" + cxr::site::kTemporaryName, "left by a killed run");

    site.rows.resize(3);
    site.rows[0].title = "PhysicsStep | GameLoop | main (again)";
    const auto written = cxr::site::writeSite(dir, site);

    const std::set<std::string> removed(written.removed.begin(), written.removed.end());
    EXPECT_EQ(removed, std::set<std::string>(before.begin() + 3, before.end()));
    std::set<std::string> expected{"index.html",
                                   cxr::site::kManifestName,
                                   "notes.txt",
                                   "assets",
                                   "assets/logo.svg",
                                   "crash-00000000000000aa.html",
                                   "deeper",
                                   "deeper/link.html",
                                   "view-split-s4-vall.js",
                                   "site.css",
                                   "site.js"};
    expected.insert(before.begin(), before.begin() + 3);
    EXPECT_EQ(listing(dir), expected);
    EXPECT_EQ(readFile(dir + "/notes.txt"), "mine");
    EXPECT_EQ(readFile(dir + "/crash-00000000000000aa.html"), "not made by the site");
    EXPECT_EQ(readFile(tmp.file("outside.html")), "outside");
    // The same key keeps its page name; the page has the new text.
    EXPECT_NE(readFile(dir + "/" + before[0]).find("(again)"), std::string::npos);
    EXPECT_EQ(readFile(dir + "/index.html").find(before[5]), std::string::npos);
}

// Only names the site gives its pages are ever removed, whatever the list
// of pages says.
TEST(SiteWriter, AChangedListOfPagesRemovesNothingElse) {
    cxr::test::TempDir tmp;
    const std::string dir = tmp.file("site");
    fs::create_directory(dir);
    for (const char *name : {"notes.txt", "crash-0123456789abcdef.htm", "index.htm"}) put(dir + "/" + name, name);
    put(tmp.file("victim.html"), "keep");
    put(dir + "/" + cxr::site::kManifestName,
        "cxrtop site pages\nnotes.txt\n../victim.html\ncrash-0123456789abcdef.htm\nindex.htm\n/etc/passwd\n"
        "crash-0123456789abcdef.html");  // a last line without its end names nothing
    put(dir + "/crash-0123456789abcdef.html", "not listed whole");
    cxr::site::Site site = cxr::test::exampleSite();
    const auto written = cxr::site::writeSite(dir, site);
    EXPECT_TRUE(written.removed.empty());
    for (const char *name : {"notes.txt", "crash-0123456789abcdef.htm", "index.htm", "crash-0123456789abcdef.html"}) {
        EXPECT_TRUE(fs::exists(dir + "/" + name)) << name;
    }
    EXPECT_EQ(readFile(tmp.file("victim.html")), "keep");
}

// What a directory holds, for "nothing was written": every name under it
// with its kind and its bytes (a link: its target, not followed).
std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> all;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().lexically_relative(dir).string();
        if (e.is_symlink())
            all[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            all[name] = "directory";
        else
            all[name] = "file " + readFile(e.path().string());
    }
    return all;
}

// A page is written only where nothing is, or over the regular file an
// earlier run listed as its own page. Anything else where a page would go
// fails the run, naming that file, before anything is written; links are
// never followed.
TEST(SiteWriter, ReplacesOnlyTheFilesItListedAsItsOwn) {
    struct Case {
        const char *what;
        bool earlierRun;  // the directory holds the site of a run with every row
        std::function<void(const std::string &dir, const std::string &outside, const std::vector<std::string> &pages)>
            setUp;
        size_t rows;        // rows of this run: all, or fewer
        std::string blame;  // the file named by the failure; empty: the run succeeds
    };
    const auto none = [](const std::string &, const std::string &, const std::vector<std::string> &) {};
    const Case cases[] = {
        {"first run into an empty directory", false, none, 9, ""},
        {"first run beside files of others", false,
         [](const std::string &dir, const std::string &, const std::vector<std::string> &) {
             put(dir + "/notes.txt", "mine");
             put(dir + "/index.htm", "mine");
             fs::create_directory(dir + "/crash-0000000000000000.html.d");
         },
         9, ""},
        {"first run over a user's own index.html", false,
         [](const std::string &dir, const std::string &, const std::vector<std::string> &) {
             put(dir + "/index.html", "<p>my own start page</p>");
             put(dir + "/notes.txt", "mine");
         },
         9, "index.html"},
        {"first run over a user's file by a row page's name", false,
         [](const std::string &dir, const std::string &, const std::vector<std::string> &pages) {
             put(dir + "/" + pages[4], "mine");
         },
         9, "row page 4"},
        {"first run over a link by the name of index.html", false,
         [](const std::string &dir, const std::string &outside, const std::vector<std::string> &) {
             fs::create_symlink(outside, dir + "/index.html");
         },
         9, "index.html"},
        {"first run over a dangling link", false,
         [](const std::string &dir, const std::string &outside, const std::vector<std::string> &) {
             fs::create_symlink(outside + ".missing", dir + "/index.html");
         },
         9, "index.html"},
        {"first run over a user's file by the list's name", false,
         [](const std::string &dir, const std::string &, const std::vector<std::string> &) {
             put(dir + "/" + cxr::site::kManifestName, "my own notes\n");
         },
         9, cxr::site::kManifestName},
        {"second run over its own output", true, none, 9, ""},
        {"second run over its own output, fewer rows", true, none, 3, ""},
        {"second run over its own pages, edited in place", true,
         [](const std::string &dir, const std::string &, const std::vector<std::string> &pages) {
             put(dir + "/index.html", "edited");
             put(dir + "/" + pages[0], "edited");
         },
         9, ""},
        {"second run: index.html since replaced by a link", true,
         [](const std::string &dir, const std::string &outside, const std::vector<std::string> &) {
             fs::remove(dir + "/index.html");
             fs::create_symlink(outside, dir + "/index.html");
         },
         9, "index.html"},
        {"second run: a row page since replaced by a link", true,
         [](const std::string &dir, const std::string &outside, const std::vector<std::string> &pages) {
             fs::remove(dir + "/" + pages[2]);
             fs::create_symlink(outside, dir + "/" + pages[2]);
         },
         9, "row page 2"},
        {"second run: a row page since replaced by a directory", true,
         [](const std::string &dir, const std::string &, const std::vector<std::string> &pages) {
             fs::remove(dir + "/" + pages[1]);
             fs::create_directory(dir + "/" + pages[1]);
         },
         9, "row page 1"},
        {"second run: the page of a row now gone since replaced by a link", true,
         [](const std::string &dir, const std::string &outside, const std::vector<std::string> &pages) {
             fs::remove(dir + "/" + pages[7]);
             fs::create_symlink(outside, dir + "/" + pages[7]);
         },
         3, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cxr::test::TempDir tmp;
        const std::string dir = tmp.file("site"), outside = tmp.file("outside.html");
        fs::create_directory(dir);
        put(outside, "outside");
        cxr::site::Site site = cxr::test::exampleSite();
        ASSERT_EQ(site.rows.size(), 9u);
        const auto pages = cxr::site::rowPageNames(site.rows);
        if (c.earlierRun) cxr::site::writeSite(dir, site);
        c.setUp(dir, outside, pages);
        const auto before = snapshot(dir);
        site.rows.resize(c.rows);
        site.rows[0].title = "PhysicsStep | GameLoop | main (this run)";
        const std::string blamed = c.blame.rfind("row page ", 0) == 0 ? pages[std::stoul(c.blame.substr(9))] : c.blame;
        try {
            const auto written = cxr::site::writeSite(dir, site);
            EXPECT_TRUE(blamed.empty()) << "no failure";
            EXPECT_EQ(written.pages.size(), c.rows + 3 + site.views.size());
            for (const auto &name : written.pages) {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/" + name))) << name;
                if (name.size() > 5 && name.substr(name.size() - 5) == ".html") {
                    EXPECT_EQ(readFile(dir + "/" + name).rfind("<!DOCTYPE html>", 0), 0u) << name;
                }
            }
            EXPECT_NE(readFile(dir + "/" + pages[0]).find("(this run)"), std::string::npos);
            // Whatever was not its own is as it was.
            const auto after = snapshot(dir);
            for (const auto &[name, what] : before) {
                const bool own = fs::path(name).parent_path().empty() &&
                                 (name == cxr::site::kManifestName ||
                                  (cxr::site::isSitePageName(name) && what.rfind("file ", 0) == 0));
                if (own) continue;
                EXPECT_EQ(after.count(name) ? after.at(name) : "(gone)", what) << name;
            }
        } catch (const cxr::site::SiteError &e) {
            ASSERT_FALSE(blamed.empty()) << e.what();
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(dir + "/" + blamed + ": ", 0), 0u) << message;
            EXPECT_NE(message.find("nothing was written"), std::string::npos) << message;
            EXPECT_EQ(snapshot(dir), before);  // nothing written, made or removed
        }
        EXPECT_EQ(readFile(outside), "outside");
        EXPECT_FALSE(fs::exists(outside + ".missing"));
    }
}

// The list of pages itself is never followed when it is a link.
TEST(SiteWriter, AListOfPagesThatIsALinkIsAnError) {
    cxr::test::TempDir tmp;
    const std::string dir = tmp.file("site");
    fs::create_directory(dir);
    put(tmp.file("outside"), "cxrtop site pages\n");
    fs::create_symlink(tmp.file("outside"), dir + "/" + cxr::site::kManifestName);
    EXPECT_THROW(cxr::site::writeSite(dir, cxr::test::exampleSite()), cxr::site::SiteError);
    EXPECT_EQ(readFile(tmp.file("outside")), "cxrtop site pages\n");
    EXPECT_FALSE(fs::exists(dir + "/index.html"));
}

// The temporary name is the site's own; a link there is not followed.
TEST(SiteWriter, ATemporaryFileThatIsALinkIsNotFollowed) {
    cxr::test::TempDir tmp;
    const std::string dir = tmp.file("site");
    fs::create_directory(dir);
    put(tmp.file("target.html"), "target");
    fs::create_symlink(tmp.file("target.html"), dir + "/" + cxr::site::kTemporaryName);
    EXPECT_THROW(cxr::site::writeSite(dir, cxr::test::exampleSite()), cxr::site::SiteError);
    EXPECT_EQ(readFile(tmp.file("target.html")), "target");
    EXPECT_FALSE(fs::exists(dir + "/index.html"));
    fs::remove(dir + "/" + cxr::site::kTemporaryName);
    cxr::site::writeSite(dir, cxr::test::exampleSite());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/index.html")));
    EXPECT_EQ(readFile(tmp.file("target.html")), "target");
}

TEST(SiteWriter, FailuresNameThePath) {
    cxr::test::TempDir tmp;
    put(tmp.file("file"), "x");
    const struct {
        std::string dir, message;
    } cases[] = {
        {tmp.file("file"), tmp.file("file") + ": not a directory"},
        {tmp.file("file/site"), tmp.file("file/site") + ": cannot make the directory: Not a directory"},
        {"", "the site directory is an empty path"},
    };
    for (const auto &c : cases) {
        try {
            cxr::site::writeSite(c.dir, cxr::test::exampleSite());
            ADD_FAILURE() << c.dir;
        } catch (const cxr::site::SiteError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_EQ(readFile(tmp.file("file")), "x");
}

// A run killed after the list of pages grew but before it shrank again
// (pages of rows now gone still on disk and listed) is finished by the next.
TEST(SiteWriter, ANextRunRemovesWhatAnInterruptedRunLeft) {
    cxr::test::TempDir tmp;
    const std::string dir = tmp.path();
    cxr::site::Site site = cxr::test::exampleSite();
    cxr::site::writeSite(dir, site);
    const auto all = cxr::site::rowPageNames(site.rows);
    // Simulate: the next run listed everything, wrote 2 rows and died.
    site.rows.resize(2);
    cxr::site::writeSite(dir, site);
    std::string manifest = readFile(dir + "/" + cxr::site::kManifestName);
    for (size_t i = 2; i < all.size(); ++i) {
        put(dir + "/" + all[i], "left over");
        manifest += all[i] + "\n";
    }
    put(dir + "/" + cxr::site::kManifestName, manifest);
    const auto written = cxr::site::writeSite(dir, site);
    EXPECT_EQ(written.removed.size(), all.size() - 2);
    for (size_t i = 2; i < all.size(); ++i) EXPECT_FALSE(fs::exists(dir + "/" + all[i])) << all[i];
}

// A run waits while another holds the directory.
TEST(SiteWriter, RunsIntoOneDirectoryTakeTurns) {
    cxr::test::TempDir tmp;
    const int fd = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    auto run =
        std::async(std::launch::async, [&] { return cxr::site::writeSite(tmp.path(), cxr::test::exampleSite()); });
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_FALSE(fs::exists(tmp.file("index.html")));
    close(fd);
    EXPECT_EQ(run.get().pages.size(), 13u);  // the index, 9 rows, one view, style and script
    EXPECT_TRUE(fs::exists(tmp.file("index.html")));
}

}  // namespace
