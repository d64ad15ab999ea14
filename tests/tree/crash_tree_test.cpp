// The crash tree's layout: a bucket's log path made and read back, names
// that are not the tree's rejected, the signature and version texts, and
// the numeric order of versions.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tree/crash_tree.h"

namespace {

using cxr::tree::BucketPlace;
using cxr::tree::Version;

// Pins the exact text that paths, versions and signatures take in a crash tree, largely through
// tables in which one row checks both the writing and the parsing function. Text outside the
// layout must parse to an empty optional, never to a near match. Each test builds its own data and
// shares no state with the others, so they can run in any order. A row here pairs a bucket's place
// with the one path that names it.
struct PathCase {
    BucketPlace place;
    const char *path;
};

TEST(CrashTree, LogPathBothWays) {
    // Session and version numbers are written without padding, the signature as eight upper-case
    // hex digits split after the fourth: 0x0A1B2C3D gives 0A1B-2C3D. The first and last rows hold
    // the lowest and highest value of each field.
    const std::vector<PathCase> cases = {
        {{0, {0, 0}, 0x00000000u}, "0/0.0/bin/0000-0000.bin"},
        {{7, {1, 2}, 0x0A1B2C3Du}, "7/1.2/bin/0A1B-2C3D.bin"},
        {{12, {1, 10}, 0xDEADBEEFu}, "12/1.10/bin/DEAD-BEEF.bin"},
        {{65535, {65535, 65535}, 0xFFFFFFFFu}, "65535/65535.65535/bin/FFFF-FFFF.bin"},
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(cxr::tree::logPath(c.place), c.path);
        // The parser returns an optional; comparing it with a plain place makes an empty result
        // fail the check without being dereferenced.
        EXPECT_EQ(cxr::tree::parseLogPath(c.path), c.place);
        // The folder and file name functions must add up to the same path as logPath, so that
        // callers can use either way.
        EXPECT_EQ(cxr::tree::binDir(c.place.session, c.place.version) + "/" + cxr::tree::logFileName(c.place.signature),
                  c.path);
    }
    EXPECT_EQ(cxr::tree::versionDir(7, {1, 2}), "7/1.2");
    EXPECT_EQ(cxr::tree::sessionDir(7), "7");
}

TEST(CrashTree, NamesNotOfTheTreeAreRejected) {
    // The unchanged path 7/1.2/bin/0A1B-2C3D.bin has the form accepted above, so a rejection here
    // comes from what the row alters.
    const std::vector<const char *> paths = {
        "",
        "7/1.2/bin",
        "7/1.2/0A1B-2C3D.bin",          // no bin folder
        "7/1.2/logs/0A1B-2C3D.bin",     // another folder
        "7/1.2/bin/0a1b-2c3d.bin",      // lower-case hex
        "7/1.2/bin/0A1B-2C3D.log",      // another suffix
        "7/1.2/bin/0A1B-2C3D",          // no suffix
        "7/1.2/bin/0A1B2C3D.bin",       // no dash
        "7/1.2/bin/0A1B-2C3.bin",       // a digit short
        "7/1.2/bin/0A1B-2C3D.bin/x",    // deeper
        "x/1.2/bin/0A1B-2C3D.bin",      // session not a number
        "65536/1.2/bin/0A1B-2C3D.bin",  // session beyond 16 bits
        "7/1/bin/0A1B-2C3D.bin",        // no minor
        "7/1.2.3/bin/0A1B-2C3D.bin",    // three numbers
        "/7/1.2/bin/0A1B-2C3D.bin",     // absolute
    };
    for (const char *p : paths) EXPECT_EQ(cxr::tree::parseLogPath(p), std::nullopt) << p;

    const std::vector<const char *> files = {
        "", ".bin", "0A1B-2C3D", "0A1B-2C3D.bin.bin", "0A1B-2C3G.bin", "0A1B_2C3D.bin", " 0A1B-2C3D.bin"};
    for (const char *f : files) EXPECT_EQ(cxr::tree::parseLogFileName(f), std::nullopt) << f;

    // Signs, trailing blanks and a 0x prefix are refused, though strtol would read a number from
    // such text; 65536 is one past the 16-bit range.
    const std::vector<const char *> sessions = {"", "-1", "+1", "65536", "123456", "1 ", "0x1"};
    for (const char *s : sessions) EXPECT_EQ(cxr::tree::parseSession(s), std::nullopt) << s;
}

struct FolderCase {
    const char *name;
    bool session;  // read as the session type's folder
    bool version;  // read as a version folder
};

TEST(CrashTree, FolderNamesAreReadOnlyInTheFormWritten) {
    const std::vector<FolderCase> cases = {
        {"3", true, false},     {"0", true, false},     {"65535", true, false},  {"1.2", false, true},
        {"0.0", false, true},   {"12.10", false, true}, {"03", false, false},    {"00", false, false},
        {"+3", false, false},   {" 3", false, false},   {"3 ", false, false},    {"1.02", false, false},
        {"01.2", false, false}, {"1.2.", false, false}, {"+1.2", false, false},  {"1.+2", false, false},
        {" 1.2", false, false}, {"1.2 ", false, false}, {"01.02", false, false}, {"1.00", false, false},
        {"3.", false, false},   {"-0", false, false},   {"65536", false, false}, {"", false, false},
    };
    for (const FolderCase &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.name + "\"");
        EXPECT_EQ(cxr::tree::parseSessionDir(c.name).has_value(), c.session);
        EXPECT_EQ(cxr::tree::parseVersionDir(c.name).has_value(), c.version);
        if (c.session) {
            EXPECT_EQ(cxr::tree::sessionDir(*cxr::tree::parseSessionDir(c.name)), c.name);
        }
        if (c.version) {
            EXPECT_EQ(cxr::tree::versionText(*cxr::tree::parseVersionDir(c.name)), c.name);
        }
        // A log path is of the tree only with both folders in that form.
        const std::string asSession = std::string(c.name) + "/1.2/bin/0A1B-2C3D.bin";
        const std::string asVersion = std::string("3/") + c.name + "/bin/0A1B-2C3D.bin";
        EXPECT_EQ(cxr::tree::parseLogPath(asSession).has_value(), c.session) << asSession;
        EXPECT_EQ(cxr::tree::parseLogPath(asVersion).has_value(), c.version) << asVersion;
    }
    // A session type or version a user gives may have leading zeros.
    EXPECT_EQ(cxr::tree::parseSession("03"), uint16_t{3});
    EXPECT_EQ(cxr::tree::parseVersion("01.02"), (Version{1, 2}));
}

struct VersionCase {
    const char *text;
    // Empty when the text must be rejected; canonical then plays no part.
    std::optional<Version> version;
    bool canonical = true;  // the version writes back as text
};

TEST(CrashTree, VersionText) {
    // The number of digits is limited as well as the value: 01.002 reads as 1.2, but 000001.2 is
    // refused although its major number would fit.
    const std::vector<VersionCase> cases = {
        {"0.0", Version{0, 0}},
        {"1.2", Version{1, 2}},
        {"1.10", Version{1, 10}},
        {"65535.65535", Version{65535, 65535}},
        {"01.002", Version{1, 2}, false},  // leading zeros read, not written
        {"", std::nullopt},
        {"1", std::nullopt},
        {"1.", std::nullopt},
        {".2", std::nullopt},
        {"1.2.3", std::nullopt},
        {"65536.0", std::nullopt},
        {"0.65536", std::nullopt},
        {"000001.2", std::nullopt},
        {"1.+2", std::nullopt},
        {"1. 2", std::nullopt},
        {"-1.2", std::nullopt},
        {"1.2 ", std::nullopt},
        {"a.b", std::nullopt},
    };
    for (const VersionCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cxr::tree::parseVersion(c.text), c.version);
        // The version is tested first because the next line dereferences it.
        if (c.version && c.canonical) {
            EXPECT_EQ(cxr::tree::versionText(*c.version), c.text);
        }
    }
}

TEST(CrashTree, VersionsOrderNumerically) {
    // Each one after the one before it.
    const std::vector<Version> ordered = {{0, 0}, {0, 9}, {0, 10}, {1, 0}, {1, 2}, {1, 10}, {2, 1}, {10, 0}};
    // Starts at 1 so that i - 1 is valid. The pair 0.9 and 0.10 tells numeric order from text
    // order, which would put 0.10 first.
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        SCOPED_TRACE(cxr::tree::versionText(ordered[i]));
        EXPECT_LT(ordered[i - 1], ordered[i]);
        EXPECT_GT(ordered[i], ordered[i - 1]);
        EXPECT_NE(ordered[i - 1], ordered[i]);
    }
}

struct SignatureCase {
    uint32_t signature;
    const char *text;
};

TEST(CrashTree, SignatureText) {
    const std::vector<SignatureCase> cases = {
        {0x00000000u, "0000-0000"}, {0x00000011u, "0000-0011"}, {0x0A1B2C3Du, "0A1B-2C3D"},
        {0x10000000u, "1000-0000"}, {0xFFFFFFFFu, "FFFF-FFFF"},
    };
    for (const SignatureCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cxr::tree::signatureText(c.signature), c.text);
        EXPECT_EQ(cxr::tree::parseSignature(c.text), c.signature);
    }
    // The dash, the case and the digit count are all fixed: a ninth digit is refused just like a
    // missing one.
    for (const char *bad : {"", "0A1B2C3D", "0a1b-2c3d", "0A1B-2C3", "0A1B-2C3D0", "0A1B:2C3D", "GGGG-0000"})
        EXPECT_EQ(cxr::tree::parseSignature(bad), std::nullopt) << bad;
}

TEST(CrashTree, IndexFileInsideTheCrashDirectory) {
    // The directory is kept as given, not made absolute or shortened, so "." yields
    // "./cxrindex.db".
    EXPECT_EQ(cxr::tree::defaultIndexPath("/var/crash"), "/var/crash/cxrindex.db");
    EXPECT_EQ(cxr::tree::defaultIndexPath("crash"), "crash/cxrindex.db");
    EXPECT_EQ(cxr::tree::defaultIndexPath("."), "./cxrindex.db");
}

}  // namespace
