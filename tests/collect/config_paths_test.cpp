// The configuration's paths told apart: a crash directory or a crash log
// named twice under another spelling, or a log inside a crash directory,
// refused at the later mention, by file and line; paths that only look
// alike are let through.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collect/collect_config.h"
#include "collect/config_paths.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cxr::collect::ConfigError;

// Every "@" of text is the test's folder.
std::string at(const std::string &text, const std::string &root) {
    std::string out;
    for (const char c : text) out += c == '@' ? root : std::string(1, c);
    return out;
}

// The message of checking the configuration text; empty when it passes.
std::string checked(const std::string &text) {
    try {
        cxr::collect::checkConfigPaths(cxr::collect::parseConfig(text, "c.conf"), "c.conf");
        return {};
    } catch (const ConfigError &e) {
        return e.what();
    }
}

class ConfigPaths : public ::testing::Test {
protected:
    cxr::test::TempDir dir;
    std::string root = dir.path();
    // The folder of the test as a path relative to the working directory.
    std::string relative = fs::relative(dir.path()).string();

    void SetUp() override {
        fs::create_directories(root + "/d/3/1.2/bin");
        std::ofstream(root + "/d/3/1.2/bin/0A1B-2C3D.bin") << "frames";
        fs::create_directory(root + "/dd");
        fs::create_directory_symlink(root + "/d", root + "/link");
        std::ofstream(root + "/crash.log") << "frames";
        std::ofstream(root + "/other.log") << "frames";
        fs::create_hard_link(root + "/crash.log", root + "/crash-hard.log");
        fs::create_symlink("crash.log", root + "/log-link");
    }
};

TEST_F(ConfigPaths, RefusesOnePlaceNamedTwiceAtTheLaterMention) {
    struct Case {
        std::string text;     // "@" for the test's folder
        std::string message;  // the whole message; "@" as well
    };
    const std::string again = " under another name";
    const std::vector<Case> cases = {
        // One crash directory.
        {"[@/d]\nlog = @/crash.log\n[@/d/]\nlog = @/other.log\n",
         "c.conf:3: crash directory @/d/ is @/d of line 1" + again},
        {"[@/d]\nlog = @/crash.log\n\n[@/./d]\nlog = @/other.log\n",
         "c.conf:4: crash directory @/./d is @/d of line 1" + again},
        {"[@/d]\nlog = @/crash.log\n[@//dd/../d]\nlog = @/other.log\n",
         "c.conf:3: crash directory @//dd/../d is @/d of line 1" + again},
        {"[@/link]\nlog = @/crash.log\n[@/d]\nlog = @/other.log\n",
         "c.conf:3: crash directory @/d is @/link of line 1" + again},
        {"[" + relative + "/d]\nlog = @/crash.log\n[@/d]\nlog = @/other.log\n",
         "c.conf:3: crash directory @/d is " + relative + "/d of line 1" + again},
        // One crash directory that is not made yet.
        {"[@/new]\nlog = @/crash.log\n[@/new/]\nlog = @/other.log\n",
         "c.conf:3: crash directory @/new/ is @/new of line 1" + again},
        {"[@/d/new]\nlog = @/crash.log\n[@/link/new]\nlog = @/other.log\n",
         "c.conf:3: crash directory @/link/new is @/d/new of line 1" + again},
        {"[@/new]\nlog = @/crash.log\n[@/link/../new]\nlog = @/other.log\n",
         "c.conf:3: crash directory @/link/../new is @/new of line 1" + again},
        // One crash log: spelled otherwise, a link to it, another name of
        // the same file, one missing for now.
        {"[@/d]\nlog = @/crash.log\n[@/dd]\nlog = @/./crash.log\n",
         "c.conf:4: log @/./crash.log is @/crash.log of line 2" + again},
        {"[@/d]\nlog = @/log-link\n[@/dd]\nlog = @/crash.log\n",
         "c.conf:4: log @/crash.log is @/log-link of line 2" + again},
        {"[@/d]\nlog = @/crash.log\n[@/dd]\nlog = @/crash-hard.log\n",
         "c.conf:4: log @/crash-hard.log is @/crash.log of line 2" + again},
        {"[@/d]\nlog = @/gone.log\n[@/dd]\n# rotated\nlog = @/link/../gone.log\n",
         "c.conf:5: log @/link/../gone.log is @/gone.log of line 2" + again},
        // A log inside a crash directory: its own, another's before it or
        // after it, one not made yet.
        {"[@/d]\nlog = @/d/3/1.2/bin/0A1B-2C3D.bin\n",
         "c.conf:2: log @/d/3/1.2/bin/0A1B-2C3D.bin lies inside crash directory @/d of line 1"},
        {"[@/d]\nlog = @/crash.log\n[@/dd]\nlog = @/link/3/1.2/bin/0A1B-2C3D.bin\n",
         "c.conf:4: log @/link/3/1.2/bin/0A1B-2C3D.bin lies inside crash directory @/d of line 1"},
        {"[@/dd]\nlog = @/link/crash.log\n[@/d]\nlog = @/crash.log\n",
         "c.conf:3: crash directory @/d holds log @/link/crash.log of line 2"},
        {"[@/new]\nlog = @/new/x/../crash.log\n",
         "c.conf:2: log @/new/x/../crash.log lies inside crash directory @/new of line 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(checked(at(c.text, root)), at(c.message, root));
    }
}

TEST_F(ConfigPaths, LetsThroughPlacesThatOnlyLookAlike) {
    const std::vector<std::string> texts = {
        // A name that begins with another's, a log beside its directory
        // named after it, a log in the folder above it.
        "[@/d]\nlog = @/crash.log\n[@/dd]\nlog = @/dd.log\n",
        "[@/d]\nlog = @/d.log\n[@/dd]\nlog = @/d/../dd.log\n",
        "[@/d/3]\nlog = @/d/crash.log\n",
        // Two directories and logs that are not made yet.
        "[@/new]\nlog = @/new.log\n[@/new2]\nlog = @/new/../new2.log\n",
    };
    for (const std::string &text : texts) EXPECT_EQ(checked(at(text, root)), "") << text;
}

TEST_F(ConfigPaths, TheFileIsCheckedAsItIsLoaded) {
    const std::string path = root + "/collect.conf";
    std::ofstream(path) << at("[@/d]\nlog = @/crash.log\n[@/link]\nlog = @/other.log\n", root);
    try {
        cxr::collect::loadConfig(path);
        ADD_FAILURE() << "no error";
    } catch (const ConfigError &e) {
        EXPECT_EQ(std::string(e.what()),
                  path + ":3: crash directory " + root + "/link is " + root + "/d of line 1 under another name");
    }
}

}  // namespace
