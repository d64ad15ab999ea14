// The collector's configuration file: what a good file gives, and every
// malformed line named by file and line before anything runs.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collect/collect_config.h"
#include "support/log_test_util.h"
#include "support/temp_dir.h"

namespace {

using cxr::collect::ConfigError;
using cxr::collect::parseConfig;

TEST(CollectConfig, ReadsEverySectionWithItsKeys) {
    const auto config = parseConfig(
        "# collector of the studio\n"
        "\n"
        "  [ /var/lib/cxr/game ]  \n"
        "log=/var/log/game/crash.log\n"
        "  db =  postgresql://cxr@db/crashes\t\n"
        "source = collector1: game\n"
        "  # an indented comment\n"
        "catalog = /srv/maps/#1/catalog.txt\n"
        "rules = /etc/cxr/title.rules\r\n"
        "[/var/lib/cxr/editor]\n"
        "log = /var/log/editor/crash.log",
        "c.conf");
    ASSERT_EQ(config.jobs.size(), 2u);
    const auto &game = config.jobs[0];
    EXPECT_EQ(game.crashDir, "/var/lib/cxr/game");
    EXPECT_EQ(game.line, 3);
    EXPECT_EQ(game.log, "/var/log/game/crash.log");
    EXPECT_EQ(game.logLine, 4);
    EXPECT_EQ(game.db, "postgresql://cxr@db/crashes");
    EXPECT_EQ(game.source, "collector1: game");
    EXPECT_EQ(game.catalog, "/srv/maps/#1/catalog.txt");
    EXPECT_EQ(game.rules, "/etc/cxr/title.rules");
    const auto &editor = config.jobs[1];
    EXPECT_EQ(editor.crashDir, "/var/lib/cxr/editor");
    EXPECT_EQ(editor.line, 10);
    EXPECT_EQ(editor.log, "/var/log/editor/crash.log");
    EXPECT_EQ(editor.logLine, 11);
    EXPECT_EQ(editor.db, "");
    EXPECT_EQ(editor.source, "");
    EXPECT_EQ(editor.catalog, "");
    EXPECT_EQ(editor.rules, "");
}

TEST(CollectConfig, ReadsTheUsageOfAJob) {
    const auto config = parseConfig(
        "[/a]\nlog = x\nusage = /srv/usage.csv\n[/b]\nlog = y\nusage-command = /bin/export \"Game One\" --day\n",
        "c.conf");
    ASSERT_EQ(config.jobs.size(), 2u);
    EXPECT_EQ(config.jobs[0].usage, "/srv/usage.csv");
    EXPECT_TRUE(config.jobs[0].usageCommand.empty());
    EXPECT_EQ(config.jobs[1].usage, "");
    EXPECT_EQ(config.jobs[1].usageCommand, (std::vector<std::string>{"/bin/export", "Game One", "--day"}));
}

// A usage command's words as an argument vector: quotes group, nothing is
// expanded, no shell character means anything.
TEST(CollectConfig, CommandWordsAreSplitWithoutAShell) {
    using Words = std::vector<std::string>;
    const std::vector<std::pair<std::string, Words>> cases{
        {"export", {"export"}},
        {"  a\tb   c ", {"a", "b", "c"}},
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"--title=\"Game One\"x", {"--title=Game Onex"}},
        {"'a \"b\"' \"c 'd'\"", {"a \"b\"", "c 'd'"}},
        {"\"a\\\"b\\\\c\\d\"", {"a\"b\\c\\d"}},
        {"'a\\' b", {"a\\", "b"}},
        {"\"\" ''", {"", ""}},
        {"$HOME ~ *.csv a;b a|b `x` $(y)", {"$HOME", "~", "*.csv", "a;b", "a|b", "`x`", "$(y)"}},
    };
    for (const auto &[text, words] : cases) EXPECT_EQ(cxr::collect::commandWords(text), words) << text;
    for (const std::string text : {"\"a", "'a", "a \"b\\\""})
        EXPECT_EQ(cxr::collect::commandWords(text), std::nullopt) << text;
}

TEST(CollectConfig, TakesDatabasesCxrindexOpens) {
    for (const char *db : {"postgresql://cxr@db/crashes", "postgres://db:5433/crashes?sslmode=require",
                           "/var/lib/cxr/index.db", "relative/user:pw@x.db"}) {
        SCOPED_TRACE(db);
        const auto config = parseConfig(std::string("[/d]\nlog = x\ndb = ") + db + "\n", "c.conf");
        ASSERT_EQ(config.jobs.size(), 1u);
        EXPECT_EQ(config.jobs[0].db, db);
    }
}

TEST(CollectConfig, AFileOfCommentsHoldsNoJob) {
    EXPECT_TRUE(parseConfig("", "c.conf").jobs.empty());
    EXPECT_TRUE(parseConfig("# [/var/lib/cxr/game]\n# log = x\n\n", "c.conf").jobs.empty());
}

TEST(CollectConfig, NamesTheFileAndLineOfAMalformedOne) {
    struct Case {
        std::string text;
        std::string message;  // what the error must begin with
    };
    const std::string nul("[/d]\nlog = a\0b\n", 14);
    const std::vector<Case> cases = {
        {"[/d\nlog = x\n", "c.conf:1: a section header must end with ]"},
        {"# x\n[  ]\nlog = x\n", "c.conf:2: a section must name a crash directory"},
        {"[/d]\nlog = x\n[/d]\nlog = y\n", "c.conf:3: crash directory /d named twice"},
        {"[/d]\nlog = x\njust words\n", "c.conf:3: expected [crash directory] or key = value"},
        {"\nlog = x\n[/d]\n", "c.conf:2: key log before the first [crash directory]"},
        {"[/d]\nlog = x\nlogs = y\n", "c.conf:3: unknown key \"logs\""},
        {"[/d]\nLog = x\n", "c.conf:2: unknown key \"Log\""},
        {"[/d]\nlog = x\ndb =\n", "c.conf:3: key db has no value"},
        {"[/d]\nlog = x\ndb = a\ndb = b\n", "c.conf:4: key db given twice"},
        {"[/a]\nlog = x\n\n[/b]\ndb = y\n", "c.conf:4: section [/b] has no log"},
        {"[/a]\ndb = y\n[/b]\nlog = x\n", "c.conf:1: section [/a] has no log"},
        {nul, "c.conf:2: a NUL byte"},
        {"[/d]\nlog = x\nusage = u.csv\nusage-command = export\n",
         "c.conf:4: usage and usage-command do not go together"},
        {"[/d]\nlog = x\nusage-command = export \"--title=a b\n", "c.conf:3: usage-command: a quote is not closed"},
        {"[/d]\nlog = x\nusage-command = export 'a\n", "c.conf:3: usage-command: a quote is not closed"},
        {"[/d]\nlog = x\nusage-command =\n", "c.conf:3: key usage-command has no value"},
        // A db value cxrindex would refuse, shown without its password.
        {"[/d]\nlog = x\ndb = postgresql://cxr:secret@db/crashes\n",
         "c.conf:3: db postgresql://cxr:***@db/crashes: a password here would be passed to cxrindex"},
        {"[/d]\nlog = x\ndb = POSTGRES://cxr:sec%72et@db/crashes\n", "c.conf:3: db POSTGRES://cxr:***@db"},
        {"[/d]\nlog = x\n\ndb = postgresql://db/crashes?user=cxr&password=secret\n",
         "c.conf:4: db postgresql://db/crashes?user=cxr&password=***: a password"},
        {"[/d]\nlog = x\ndb = host=db password=secret dbname=crashes\n",
         "c.conf:3: db host=db password=*** dbname=crashes: not a database cxrindex opens"},
        {"[/d]\nlog = x\ndb = mysql://cxr:secret@db/crashes\n",
         "c.conf:3: db mysql://cxr:***@db/crashes: not a database cxrindex opens"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseConfig(c.text, "c.conf");
            ADD_FAILURE() << "no error";
        } catch (const ConfigError &e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        }
    }
}

TEST(CollectConfig, LoadsAFileAndNamesOneThatCannotBeRead) {
    cxr::test::TempDir dir;
    const std::string path = dir.file("collect.conf");
    cxr::test::writeFile(path, cxr::test::Bytes{'[', '/', 'd', ']', '\n', 'l', 'o', 'g', '=', 'x', '\n', 'x'});
    try {
        cxr::collect::loadConfig(path);
        ADD_FAILURE() << "no error";
    } catch (const ConfigError &e) {
        EXPECT_EQ(std::string(e.what()), path + ":3: expected [crash directory] or key = value");
    }
    for (const std::string &bad : {dir.file("missing.conf"), dir.path()}) {
        try {
            cxr::collect::loadConfig(bad);
            ADD_FAILURE() << "no error for " << bad;
        } catch (const ConfigError &e) {
            EXPECT_EQ(std::string(e.what()).rfind(bad + ": ", 0), 0u) << e.what();
        }
    }
}

}  // namespace
