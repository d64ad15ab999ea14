// The names file: what it names, and each kind of bad line refused with
// the file and the line.
#include "names/id_names.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using cxr::names::IdNames;
using cxr::names::Kind;
using cxr::names::NamesError;

std::string nameOf(const IdNames &names, Kind kind, uint32_t id) {
    const std::string *name = names.find(kind, id);
    return name == nullptr ? "(none)" : *name;
}

TEST(IdNames, NamesEachKindApart) {
    const IdNames names = IdNames::parse(
        "# ids of the game\n"
        "platform 1 Windows\n"
        "  language\t9   English (US)  \r\n"
        "\n"
        "   # indented comment\n"
        "session 3 Multiplayer # not a comment\n"
        "platform 0 None\n"
        "language 65535 Last",
        "f");
    EXPECT_EQ(names.size(), 5u);
    EXPECT_EQ(nameOf(names, Kind::Platform, 1), "Windows");
    EXPECT_EQ(nameOf(names, Kind::Language, 9), "English (US)");
    EXPECT_EQ(nameOf(names, Kind::Session, 3), "Multiplayer # not a comment");
    EXPECT_EQ(nameOf(names, Kind::Platform, 0), "None");
    EXPECT_EQ(nameOf(names, Kind::Language, 65535), "Last");
    // An id of one kind names nothing of another.
    EXPECT_EQ(nameOf(names, Kind::Session, 1), "(none)");
    EXPECT_EQ(nameOf(names, Kind::Platform, 9), "(none)");
    EXPECT_EQ(nameOf(names, Kind::Platform, 2), "(none)");
}

TEST(IdNames, TheDefaultFileNamesNothing) {
    const IdNames names = IdNames::defaults();
    EXPECT_EQ(names.size(), 0u);
    // The installed file is the one compiled in.
    std::ifstream in(std::string(CXR_SOURCE_DIR) + "/share/cxr/names", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, cxr::names::kDefaultNamesText);
}

struct BadCase {
    const char *what;
    std::string text;
    std::string error;  // after "f:"
};

TEST(IdNames, ABadLineIsNamedWithItsFileAndLine) {
    const BadCase cases[] = {
        {"unknown kind", "# c\nsystem 1 Linux\n", "2: unknown kind \"system\" (known: platform, language, session)"},
        {"kind in capitals", "Platform 1 Windows\n",
         "1: unknown kind \"Platform\" (known: platform, language, session)"},
        {"no id", "platform\n", "1: the id \"\" is not a number from 0 to 65535"},
        {"id past 16 bits", "\nplatform 65536 X\n", "2: the id \"65536\" is not a number from 0 to 65535"},
        {"negative id", "language -1 X\n", "1: the id \"-1\" is not a number from 0 to 65535"},
        {"leading zero", "language 09 X\n", "1: the id \"09\" is not a number from 0 to 65535"},
        {"hex id", "session 0x3 X\n", "1: the id \"0x3\" is not a number from 0 to 65535"},
        {"no name", "session 3\n", "1: session 3 has no name"},
        {"only white space after the id", "session 3 \t \r\n", "1: session 3 has no name"},
        {"named twice", "platform 1 A\nplatform 2 B\nplatform 1 A\n", "3: platform 1 named twice"},
        {"NUL byte", std::string("platform 1 Win\0dows\n", 20), "1: a NUL byte"},
        {"line too long", "platform 1 " + std::string(cxr::names::kMaxLineBytes, 'x') + "\n",
         "1: a line longer than 1024 bytes"},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            IdNames::parse(c.text, "f");
            ADD_FAILURE() << "accepted";
        } catch (const NamesError &e) {
            EXPECT_EQ(std::string(e.what()), "f:" + c.error);
        }
    }
}

TEST(IdNames, AFileOverTheLimitIsRefusedWhole) {
    std::string text;
    while (text.size() <= cxr::names::kMaxNamesBytes) text += "# a comment line of a file far too long\n";
    EXPECT_THROW(IdNames::parse(text, "f"), NamesError);

    cxr::test::TempDir dir;
    const std::string path = dir.file("names");
    std::ofstream(path) << text;
    try {
        IdNames::load(path);
        ADD_FAILURE() << "accepted";
    } catch (const NamesError &e) {
        EXPECT_EQ(std::string(e.what()), path + ": longer than 1048576 bytes");
    }
}

TEST(IdNames, LoadReadsOnlyARegularFile) {
    cxr::test::TempDir dir;
    const std::string path = dir.file("names");
    std::ofstream(path) << "platform 1 Windows\nlanguage 2 x\nplatform 1 Linux\n";
    try {
        IdNames::load(path);
        ADD_FAILURE() << "accepted";
    } catch (const NamesError &e) {
        EXPECT_EQ(std::string(e.what()), path + ":3: platform 1 named twice");
    }
    std::ofstream(path) << "platform 1 Windows\n";
    EXPECT_EQ(nameOf(IdNames::load(path), Kind::Platform, 1), "Windows");

    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_EQ(nameOf(IdNames::load(link), Kind::Platform, 1), "Windows");
    EXPECT_THROW(IdNames::load(link, true), NamesError);

    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(IdNames::load(fifo), NamesError);  // refused, never waited on
    EXPECT_THROW(IdNames::load(dir.path()), NamesError);
    try {
        IdNames::load(dir.file("none"));
        ADD_FAILURE() << "accepted";
    } catch (const NamesError &e) {
        EXPECT_EQ(std::string(e.what()), dir.file("none") + ": cannot open: No such file or directory");
    }
}

}  // namespace
