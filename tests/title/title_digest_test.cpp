// The digest of rules, catalog and maps: equal while nothing changes,
// different after any change that can change a title.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/map_test_util.h"
#include "support/title_test_util.h"
#include "title/title_digest.h"
#include "title/title_rules.h"

namespace {

using cxr::title::Rules;
using cxr::title::titleDigest;

class TitleDigest : public ::testing::Test {
protected:
    cxr::test::TempDir dir;
    std::string catalog = dir.file("catalog.txt");
    const Rules rules = Rules::parse("skip abort\n", "t.rules");

    void SetUp() override {
        cxr::test::writeFile(dir.file("game.map"), cxr::test::linkerMapText(0x400000, {{0x1000, "main"}}));
        cxr::test::writeFile(catalog, "1a2b3c4d game.map\n5e6f7a8b net.map\n");
    }

    // The digest of the catalog as it is on disk now.
    std::string digest(const Rules &r) {
        cxr_mapcat_t cat{};
        EXPECT_EQ(cxr_mapcat_Create(&cat, catalog.c_str()), RESULT_OK);
        const std::string d = titleDigest(r, catalog, &cat);
        cxr_mapcat_Destroy(&cat);
        return d;
    }
    std::string digest() { return digest(rules); }
};

TEST_F(TitleDigest, IsStableWhileNothingChanges) {
    const std::string d = digest();
    EXPECT_EQ(d.size(), 16u);
    EXPECT_EQ(d.find_first_not_of("0123456789abcdef"), std::string::npos) << d;
    EXPECT_EQ(digest(), d);
    EXPECT_EQ(digest(Rules::parse("skip abort\n", "other name.rules")), d);

    // Loading the map writes its cache file; that changes nothing.
    cxr_mapcat_t cat{};
    ASSERT_EQ(cxr_mapcat_Create(&cat, catalog.c_str()), RESULT_OK);
    const cxr_modfile_t game{0x1A2B3C4D, nullptr};
    ASSERT_GE(cxr_map_Find(&cat, &game), 0);
    cxr_mapcat_Destroy(&cat);
    ASSERT_TRUE(cxr::test::exists(dir.file("game.alg")));
    EXPECT_EQ(digest(), d);
}

TEST_F(TitleDigest, ChangesWithEveryInput) {
    const std::string before = digest();
    struct Change {
        const char *what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"a map appears", [&] { cxr::test::writeFile(dir.file("net.map"), cxr::test::linkerMapText(0x10000000, {})); }},
        {"a map is rewritten",
         [&] {
             cxr::test::writeFile(dir.file("game.map"),
                                  cxr::test::linkerMapText(0x400000, {{0x1000, "main"}, {0x1200, "GameLoop"}}));
         }},
        {"a map is touched",
         [&] {
             const timespec times[2] = {{1000, 0}, {1000, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, dir.file("game.map").c_str(), times, 0), 0);
         }},
        {"a map disappears", [&] { std::filesystem::remove(dir.file("net.map")); }},
        {"the catalog changes", [&] { cxr::test::writeFile(catalog, "1a2b3c4d game.map\n"); }},
        {"a comment in the catalog changes", [&] { cxr::test::writeFile(catalog, "# maps\n1a2b3c4d game.map\n"); }},
    };
    std::vector<std::string> seen{before};
    for (const Change &c : changes) {
        c.apply();
        const std::string d = digest();
        for (const std::string &old : seen) EXPECT_NE(d, old) << c.what;
        seen.push_back(d);
    }
}

TEST_F(TitleDigest, ChangesWithTheRulesAndWithoutACatalog) {
    const std::string with = digest();
    EXPECT_NE(digest(Rules::parse("skip abort \n", "t.rules")), with);
    EXPECT_NE(digest(Rules::parse("skip abort\n# note\n", "t.rules")), with);
    const std::string without = titleDigest(rules, "", nullptr);
    EXPECT_NE(without, with);
    EXPECT_EQ(titleDigest(rules, "", nullptr), without);
    EXPECT_NE(titleDigest(Rules::defaults(), "", nullptr), without);
}

}  // namespace
