// Which names file is read: the one given, else the crash directory's,
// else the default.
#include "names/names_choice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tree/crash_tree.h"

namespace {

using cxr::names::chooseNames;
using cxr::names::Kind;
using cxr::names::NamesError;

std::string platform1(const cxr::names::IdNames &names) {
    const std::string *name = names.find(Kind::Platform, 1);
    return name == nullptr ? "(none)" : *name;
}

class NamesChoice : public ::testing::Test {
protected:
    cxr::test::TempDir dir;
    std::string crash = dir.file("crash");
    std::string given = dir.file("given.names");

    void SetUp() override {
        ASSERT_EQ(mkdir(crash.c_str(), 0700), 0);
        std::ofstream(given) << "platform 1 Given\n";
    }
};

TEST_F(NamesChoice, GivenOverTheCrashDirectorysOverTheDefault) {
    EXPECT_EQ(platform1(chooseNames("", crash)), "(none)");  // the default
    EXPECT_EQ(platform1(chooseNames("", "")), "(none)");
    std::ofstream(cxr::tree::namesPath(crash)) << "platform 1 Own\n";
    EXPECT_EQ(platform1(chooseNames("", crash)), "Own");
    EXPECT_EQ(platform1(chooseNames(given, crash)), "Given");
    EXPECT_EQ(platform1(chooseNames(given, "")), "Given");
}

TEST_F(NamesChoice, ABadFileIsAnErrorNotTheNextChoice) {
    // A given file that is missing is an error, not the crash directory's.
    std::ofstream(cxr::tree::namesPath(crash)) << "platform 1 Own\n";
    EXPECT_THROW(chooseNames(dir.file("missing"), crash), NamesError);
    // A bad crash directory file is an error, not the default.
    std::ofstream(cxr::tree::namesPath(crash)) << "platform one Own\n";
    try {
        chooseNames("", crash);
        ADD_FAILURE() << "accepted";
    } catch (const NamesError &e) {
        EXPECT_EQ(std::string(e.what()),
                  cxr::tree::namesPath(crash) + ":1: the id \"one\" is not a number from 0 to 65535");
    }
    EXPECT_EQ(platform1(chooseNames(given, crash)), "Given");
}

TEST_F(NamesChoice, TheCrashDirectorysFileIsNotFollowedThroughALink) {
    ASSERT_EQ(symlink(given.c_str(), cxr::tree::namesPath(crash).c_str()), 0);
    EXPECT_THROW(chooseNames("", crash), NamesError);
    // A link given on the command line is the user's own choice.
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(given.c_str(), link.c_str()), 0);
    EXPECT_EQ(platform1(chooseNames(link, crash)), "Given");
}

}  // namespace
