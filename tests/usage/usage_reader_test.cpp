// The usage reader: CSV and JSON Lines give the same rows, and every kind
// of bad line is refused with its file and line, whatever else the file
// holds.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hostile_texts.h"
#include "usage/usage_reader.h"

using cxr::usage::parseUsage;
using cxr::usage::UsageError;
using cxr::usage::UsageFormat;
using cxr::usage::UsageRow;

namespace {

// 2026-12-01 is day 20788.
constexpr int64_t kDec1 = 20788;

std::string errorOf(const std::string &text, UsageFormat format = UsageFormat::Auto) {
    try {
        parseUsage(text, "u.csv", format);
    } catch (const UsageError &e) {
        return e.what();
    }
    return "(no error)";
}

void expectRow(const UsageRow &r, int64_t day, uint16_t session, uint16_t major, uint16_t minor, int64_t sessions,
               std::optional<int64_t> users, std::optional<int64_t> minutes) {
    EXPECT_EQ(r.day, day);
    EXPECT_EQ(r.session, session);
    EXPECT_EQ(r.version.major, major);
    EXPECT_EQ(r.version.minor, minor);
    EXPECT_EQ(r.sessions, sessions);
    EXPECT_EQ(r.users, users);
    EXPECT_EQ(r.minutes, minutes);
}

TEST(UsageReader, CsvAndJsonLinesGiveTheSameRows) {
    const std::string csv =
        "\xEF\xBB\xBFversion, date,sessions,session_type,minutes,users\r\n"
        "2.4,2026-12-01,1200,3,54000,800\r\n"
        "\n"
        "\"10.0\",2026-12-02,0,65535,,\n";
    const std::string jsonl =
        "{\"date\":\"2026-12-01\",\"session_type\":3,\"version\":\"2.4\",\"sessions\":1200,\"users\":800,"
        "\"minutes\":54000}\n"
        "  \n"
        "{\"date\":\"2026-12-02\",\"session_type\":65535,\"version\":\"10.0\",\"sessions\":0,\"users\":null}";
    for (const auto &[text, format] : {std::pair{csv, UsageFormat::Auto}, std::pair{jsonl, UsageFormat::Auto},
                                       std::pair{csv, UsageFormat::Csv}, std::pair{jsonl, UsageFormat::JsonLines}}) {
        const std::vector<UsageRow> rows = parseUsage(text, "u", format);
        ASSERT_EQ(rows.size(), 2u);
        expectRow(rows[0], kDec1, 3, 2, 4, 1200, 800, 54000);
        expectRow(rows[1], kDec1 + 1, 65535, 10, 0, 0, std::nullopt, std::nullopt);
    }
}

TEST(UsageReader, TheLargestCountsAreRead) {
    const auto rows = parseUsage("date,session_type,version,sessions\n9999-12-31,0,65535.65535,1000000000000\n", "u",
                                 UsageFormat::Auto);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sessions, cxr::usage::kCountMax);
    EXPECT_EQ(rows[0].version.major, 65535);
}

// Each bad file, and the one message it gets: the file, the line, what is
// wrong. A good row comes before the bad one, so that nothing half read is
// given back.
TEST(UsageReader, BadLinesAreErrorsWithTheirFileAndLine) {
    const std::string head = "date,session_type,version,sessions,users\n2026-12-01,3,2.4,5,1\n";
    const std::string json = "{\"date\":\"2026-12-01\",\"session_type\":3,\"version\":\"2.4\",\"sessions\":5}\n";
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases{
        {head + "2026-12-02,3,2.4\n", "u.csv:3: expected 5 fields as in the header, found 3"},
        {head + "2026-12-02,3,2.4,,1\n", "u.csv:3: no sessions"},
        {head + "2026-02-30,3,2.4,5,1\n", "u.csv:3: date: expected a UTC day YYYY-MM-DD (1970 to 9999)"},
        {head + "2026-12-2,3,2.4,5,1\n", "u.csv:3: date: expected a UTC day YYYY-MM-DD (1970 to 9999)"},
        {head + "2026-12-02T00:00:00Z,3,2.4,5,1\n", "u.csv:3: date: expected a UTC day YYYY-MM-DD (1970 to 9999)"},
        {head + "2026-12-02,65536,2.4,5,1\n", "u.csv:3: session_type: expected a number from 0 to 65535"},
        {head + "2026-12-02,3,2,5,1\n", "u.csv:3: version: expected M.N, each a number from 0 to 65535"},
        {head + "2026-12-02,3,2.70000,5,1\n", "u.csv:3: version: expected M.N, each a number from 0 to 65535"},
        {head + "2026-12-02,3,2.4,-5,1\n", "u.csv:3: sessions: expected a whole number from 0 to 1000000000000"},
        {head + "2026-12-02,3,2.4,5.5,1\n", "u.csv:3: sessions: expected a whole number from 0 to 1000000000000"},
        {head + "2026-12-02,3,2.4,1000000000001,1\n",
         "u.csv:3: sessions: expected a whole number from 0 to 1000000000000"},
        {head + "2026-12-02,3,2.4,5,x\n", "u.csv:3: users: expected a whole number from 0 to 1000000000000"},
        {head + "2026-12-01,3,2.4,6,1\n", "u.csv:3: the day, session type and version of line 2 again"},
        {head + "2026-12-02,3,2.4,5,\"1\n", "u.csv:3: a quoted field without its closing quote"},
        {head + "2026-12-02,3,2.4,5,1\x01\n", "u.csv:3: a control character (U+0001)"},
        {head + std::string("2026-12-02,3,2.4,5,1\0\n", 22), "u.csv:3: a control character (U+0000)"},
        {head + "2026-12-02,3,2.4,5,\xC3\x28\n", "u.csv:3: not valid UTF-8 (byte 20 of the line)"},
        {head + "2026-12-02,3,2.4,5,\xC2\x9B\n", "u.csv:3: a control character (U+009B)"},
        {head + "2026-12-02,3,2.4,5," + std::string(1100, '1') + "\n", "u.csv:3: a line longer than 1024 bytes"},
        {"date,session_type,version\n", "u.csv:1: the header has no column sessions"},
        {"date,session_type,version,sessions,plays\n",
         "u.csv:1: unknown column \"plays\" (known: date, session_type, version, sessions, users, minutes)"},
        {"date,session_type,version,sessions,date\n", "u.csv:1: column date given twice"},
        {"date,session_type,version,sessions\n", "u.csv: holds no usage rows"},
        {"", "u.csv: holds no usage rows"},
        {json + "{\"date\":\"2026-12-02\",\"session_type\":3,\"version\":\"2.4\"}\n", "u.csv:2: no sessions"},
        {json + "{\"date\":\"2026-12-02\",\"session_type\":3,\"version\":\"2.4\",\"sessions\":-1}\n",
         "u.csv:2: sessions: must not be negative"},
        {json + "{\"date\":\"2026-12-02\",\"session_type\":3,\"version\":\"2.4\",\"sessions\":1.5}\n",
         "u.csv:2: sessions: expected a whole number"},
        {json + "{\"date\":\"2026-12-02\",\"session_type\":3,\"version\":\"2.4\",\"sessions\":\"5\"}\n",
         "u.csv:2: sessions: expected a whole number"},
        {json + "{\"date\":\"2026-12-02\",\"session_type\":3,\"version\":2.4,\"sessions\":5}\n",
         "u.csv:2: version: expected a string"},
        {json + "{\"date\":\"2026-12-02\",\"session_type\":3,\"version\":\"2.4\",\"sessions\":5,\"sessions\":6}\n",
         "u.csv:2: key \"sessions\" given twice"},
        {json + "{\"date\":\"2026-12-02\",\"session_type\":3,\"version\":\"2.4\",\"sessions\":5,\"x\\u0000\":1}\n",
         "u.csv:2: unknown key (a name of other characters) (known: date, session_type, version, sessions, users, "
         "minutes)"},
        {json + "{\"date\":\"2026-12-02\",\"session_type\":3,\"version\":\"2.4\",\"sessions\":5,\"users\":{}}\n",
         "u.csv:2: users: expected a whole number"},
        {json + "[1,2]\n", "u.csv:2: not a JSON object"},
        {json + "{\"date\":\"2026-12-02\",\n", "u.csv:2: not a JSON object"},
        {json + "{\"date\":\"2026-12-02\",\"session_type\":3,\"version\":\"2.4\",\"sessions\":5} x\n",
         "u.csv:2: not a JSON object"},
        {json + json, "u.csv:2: the day, session type and version of line 1 again"},
    };
    for (const Case &c : cases) EXPECT_EQ(errorOf(c.text), c.message) << c.text.substr(0, 200);
}

// A hostile text in any place of a file (a value, a column, a key) is
// refused, and the message never carries it.
TEST(UsageReader, HostileTextsAreRefusedAndNeverEchoed) {
    for (const auto &h : cxr::test::hostileTexts()) {
        const std::string t = h.raw;
        const std::vector<std::string> files{
            "date,session_type,version,sessions\n" + t + ",3,2.4,5\n",
            "date,session_type,version,sessions\n2026-12-01,3," + t + ",5\n",
            "date,session_type,version,sessions,\"" + t + "\"\n",
            "{\"date\":\"2026-12-01\",\"session_type\":3,\"version\":\"" + t + "\",\"sessions\":5}\n",
            "{\"date\":\"2026-12-01\",\"session_type\":3,\"version\":\"2.4\",\"sessions\":5,\"" + t + "\":1}\n",
        };
        for (const std::string &text : files) {
            const std::string message = errorOf(text);
            EXPECT_EQ(message.rfind("u.csv:", 0), 0u) << h.what << ": " << message;
            EXPECT_EQ(message.find(t), std::string::npos) << h.what << ": " << message;
        }
    }
}

TEST(UsageReader, TheFormatNamedIsTheOneRead) {
    const std::string json = "{\"date\":\"2026-12-01\",\"session_type\":3,\"version\":\"2.4\",\"sessions\":5}\n";
    EXPECT_EQ(errorOf(json, UsageFormat::Csv), "u.csv:1: a quote inside a field that is not quoted");
    EXPECT_EQ(errorOf("date,session_type,version,sessions\n", UsageFormat::JsonLines), "u.csv:1: not a JSON object");
}

TEST(UsageReader, ARepeatedKeyIsNamedAtItsEarliestRepeat) {
    std::string text = "date,session_type,version,sessions\n";
    text += "2026-12-05,1,1.0,1\n2026-12-01,1,1.0,1\n2026-12-01,1,1.0,2\n2026-12-05,1,1.0,3\n";
    EXPECT_EQ(errorOf(text), "u.csv:4: the day, session type and version of line 3 again");
}

TEST(UsageReader, MissingFilesAndFoldersAreErrors) {
    for (const std::string path : {"/nonexistent/usage.csv", "/tmp"}) {
        try {
            cxr::usage::readUsage(path, UsageFormat::Auto);
            ADD_FAILURE() << path;
        } catch (const UsageError &e) {
            EXPECT_EQ(std::string(e.what()).substr(0, path.size() + 2), path + ": ");
        }
    }
}

}  // namespace
