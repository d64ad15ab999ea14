// cxrtop --correlations against a direct count of the crashes written, and
// the samples of a row by title across its versions, each given as the
// argument that makes cxrdump print that frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "db/open_database.h"
#include "support/index_tree.h"
#include "support/record_builder.h"

namespace {

using cxr::test::cxrindex;
using cxr::test::cxrtop;
using cxr::test::jsonLines;
using cxr::test::Outcome;
using json = nlohmann::json;

// A crash as the test writes it: the stack offset names its title.
struct Crash {
    uint32_t offset;  // of game.exe, the stack's one entry
    std::string adapter, system;
    std::vector<std::pair<std::string, uint32_t>> modules;  // besides game.exe
    uint16_t platform = 1, language = 9;
    uint32_t ninst = 1;
    uint16_t major = 1, minor = 0;
};

constexpr uint32_t kGameCrc = 0x1a2b3c4d;

cxr::examples::SampleFrame frameOf(const Crash &c) {
    cxr::test::RecordBuilder b;
    b.code(0xC0000005u).app(3, c.platform, c.language, c.major, c.minor);
    b.module(kGameCrc, "game.exe").stack(1, c.offset);
    for (const auto &[name, crc] : c.modules) b.module(crc, name.c_str());
    b.sysDesc((c.adapter + ",a.dll,1,2;" + c.system).c_str());
    cxr::examples::SampleFrame f{};
    EXPECT_EQ(cxr_writeOutputStream(b.get(), &f.buf), RESULT_OK);
    f.ninst = c.ninst;
    return f;
}

std::string titleOf(uint32_t offset) {
    char text[32];
    std::snprintf(text, sizeof text, "game.exe@0x%x", static_cast<unsigned>(offset));
    return text;
}

std::string moduleValue(const std::string &name, uint32_t crc) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(crc));
    return name + " " + hex;
}

// Attributes of a crash as cxrtop names them: (kind, value).
std::vector<std::pair<std::string, std::string>> attributesOf(const Crash &c) {
    std::vector<std::pair<std::string, std::string>> out = {{"adapter", c.adapter + ": a.dll (0.1.0.2)"},
                                                            {"system", c.system},
                                                            {"platform", std::to_string(c.platform)},
                                                            {"language", std::to_string(c.language)},
                                                            {"module", moduleValue("game.exe", kGameCrc)}};
    for (const auto &[name, crc] : c.modules) out.push_back({"module", moduleValue(name, crc)});
    return out;
}

struct Expected {
    std::string kind, value;
    int64_t inRow, overall, rowCrashes, allCrashes;
};

// The correlations of each title counted directly from the crashes: at
// least 5 crashes, by |difference| (compared as exact fractions), kind,
// value; the first 10.
std::map<std::string, std::vector<Expected>> directCount(const std::vector<Crash> &crashes) {
    std::map<std::string, std::map<std::pair<std::string, std::string>, int64_t>> inTitle;
    std::map<std::pair<std::string, std::string>, int64_t> overall;
    std::map<std::string, int64_t> titleCrashes;
    int64_t all = 0;
    for (const Crash &c : crashes) {
        const std::string title = titleOf(c.offset);
        titleCrashes[title] += c.ninst;
        all += c.ninst;
        for (const auto &a : attributesOf(c)) {
            inTitle[title][a] += c.ninst;
            overall[a] += c.ninst;
        }
    }
    std::map<std::string, std::vector<Expected>> out;
    for (const auto &[title, counts] : inTitle) {
        std::vector<Expected> list;
        for (const auto &[a, n] : counts)
            if (n >= 5) list.push_back({a.first, a.second, n, overall[a], titleCrashes[title], all});
        auto scaled = [](const Expected &e) {
            const int64_t d = e.inRow * e.allCrashes - e.overall * e.rowCrashes;
            return d < 0 ? -d : d;
        };
        std::sort(list.begin(), list.end(), [&](const Expected &x, const Expected &y) {
            return std::make_tuple(-scaled(x), x.kind, x.value) < std::make_tuple(-scaled(y), y.kind, y.value);
        });
        if (list.size() > 10) list.resize(10);
        out[title] = list;
    }
    return out;
}

class CxrTopCorrelations : public ::testing::Test {
protected:
    void write(const std::vector<Crash> &crashes) {
        std::vector<cxr::examples::SampleFrame> frames;
        for (const Crash &c : crashes) frames.push_back(frameOf(c));
        ASSERT_TRUE(cxr::examples::appendToTree(crash, frames));
    }
    std::map<std::string, json> rowsByTitle(std::vector<std::string> args) {
        args.insert(args.end(), {"--json", "--limit", "0"});
        const Outcome o = cxrtop(crash, args);
        EXPECT_EQ(o.status, 0) << o.err;
        std::map<std::string, json> rows;
        for (const json &row : jsonLines(o.out)) rows[row["title"].get<std::string>()] = row;
        return rows;
    }

    cxr::test::TempDir dir;
    std::string crash = dir.file("crash");
};

// Title 0x100: 17 crashes, 15 of them on adapter X (the rest of the tree
// mostly on Y); four.dll in 4 of its crashes (below the support), tie.dll
// and tie2.dll in 5; language 9, hook.dll and system S1 in the same 15
// crashes and nowhere else, a tie of three kinds. Title 0x200: twelve
// modules loaded in each of its crashes, more attributes than the 10 kept.
TEST_F(CxrTopCorrelations, MatchADirectCount) {
    std::vector<Crash> crashes;
    for (int i = 0; i < 8; ++i) crashes.push_back({0x100, "X", "S1", {{"hook.dll", 0x22}}, 1, 9, 1});
    crashes[0].modules.push_back({"four.dll", 0x44});
    crashes[0].ninst = 4;  // four.dll: 4 crashes of one frame
    crashes[1].modules.push_back({"tie.dll", 0x55});
    crashes[1].modules.push_back({"tie2.dll", 0x56});
    crashes[1].ninst = 5;
    crashes.push_back({0x100, "Y", "S2", {}, 2, 8, 1});
    crashes.push_back({0x100, "Y", "S2", {}, 2, 8, 1});
    std::vector<std::pair<std::string, uint32_t>> twelve;
    for (uint32_t m = 0; m < 12; ++m) twelve.push_back({"lib" + std::to_string(m) + ".dll", 0x1000 + m});
    for (int i = 0; i < 15; ++i) crashes.push_back({0x200, i < 2 ? "X" : "Y", "S2", twelve, 1, 7, 2});
    write(crashes);
    ASSERT_EQ(cxrindex(crash, {"--quiet"}).status, 0);

    const auto expected = directCount(crashes);
    const auto rows = rowsByTitle({"--correlations"});
    ASSERT_EQ(rows.size(), 2u);
    for (const auto &[title, want] : expected) {
        SCOPED_TRACE(title);
        ASSERT_EQ(rows.count(title), 1u);
        const json &got = rows.at(title)["correlations"];
        ASSERT_EQ(got.size(), want.size()) << got.dump();
        for (std::size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].size(), 5u);
            EXPECT_EQ(got[i]["kind"], want[i].kind);
            EXPECT_EQ(got[i]["value"], want[i].value);
            const double inRow = static_cast<double>(want[i].inRow) / static_cast<double>(want[i].rowCrashes);
            const double overall = static_cast<double>(want[i].overall) / static_cast<double>(want[i].allCrashes);
            EXPECT_DOUBLE_EQ(got[i]["in_row"].get<double>(), inRow);
            EXPECT_DOUBLE_EQ(got[i]["overall"].get<double>(), overall);
            EXPECT_DOUBLE_EQ(got[i]["difference"].get<double>(), inRow - overall);
        }
    }

    // What the fixture is made to show, spelled out.
    const json &hooked = rows.at(titleOf(0x100))["correlations"];
    auto place = [&](const std::string &kind, const std::string &value) {
        for (std::size_t i = 0; i < hooked.size(); ++i)
            if (hooked[i]["kind"] == kind && hooked[i]["value"] == value) return static_cast<int>(i);
        return -1;
    };
    const int adapter = place("adapter", "X: a.dll (0.1.0.2)");
    ASSERT_GE(adapter, 0) << hooked.dump();
    EXPECT_DOUBLE_EQ(hooked[adapter]["in_row"].get<double>(), 15.0 / 17);
    EXPECT_DOUBLE_EQ(hooked[adapter]["overall"].get<double>(), 19.0 / 47);
    const int language = place("language", "9"), hook = place("module", moduleValue("hook.dll", 0x22));
    EXPECT_GE(language, 0);
    EXPECT_EQ(hook, language + 1);  // the same difference: by kind
    EXPECT_EQ(place("system", "S1"), hook + 1);
    EXPECT_EQ(place("module", moduleValue("four.dll", 0x44)), -1);  // 4 crashes: below the support
    EXPECT_GE(place("module", moduleValue("tie.dll", 0x55)), 0);
    EXPECT_EQ(place("module", moduleValue("tie2.dll", 0x56)), place("module", moduleValue("tie.dll", 0x55)) + 1);
    EXPECT_EQ(rows.at(titleOf(0x200))["correlations"].size(), 10u);

    // Without the option, no member; the text shows them under their row.
    EXPECT_FALSE(rowsByTitle({}).at(titleOf(0x100)).contains("correlations"));
    const Outcome text = cxrtop(crash, {"--correlations"});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::size_t row = text.out.find(titleOf(0x100));
    ASSERT_NE(row, std::string::npos) << text.out;
    EXPECT_NE(text.out.find("adapter  X: a.dll (0.1.0.2)", row), std::string::npos) << text.out;

    // Rows by bucket: each title here is one bucket (one version, one
    // stack), whose correlations are its title's, counted from its files.
    const Outcome buckets = cxrtop(crash, {"--correlations", "--group", "signature", "--json", "--limit", "0"});
    ASSERT_EQ(buckets.status, 0) << buckets.err;
    const std::vector<json> bucketRows = jsonLines(buckets.out);
    ASSERT_EQ(bucketRows.size(), 2u);
    for (const json &row : bucketRows) {
        const std::string title = titleOf(row["stack"][0]["offset"].get<uint32_t>());
        SCOPED_TRACE(title);
        const std::vector<Expected> &want = expected.at(title);
        const json &got = row["correlations"];
        ASSERT_EQ(got.size(), want.size()) << got.dump();
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i]["kind"], want[i].kind);
            EXPECT_EQ(got[i]["value"], want[i].value);
            EXPECT_DOUBLE_EQ(got[i]["in_row"].get<double>(),
                             static_cast<double>(want[i].inRow) / static_cast<double>(want[i].rowCrashes));
            EXPECT_DOUBLE_EQ(got[i]["overall"].get<double>(),
                             static_cast<double>(want[i].overall) / static_cast<double>(want[i].allCrashes));
        }
    }

    // CSV: one cell of "kind=value in_row/overall" items, the row's first
    // correlation first.
    const Outcome csv = cxrtop(crash, {"--correlations", "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::string header = csv.out.substr(0, csv.out.find("\r\n"));
    EXPECT_TRUE(header.ends_with(",correlations")) << header;
    const Expected &top = expected.at(titleOf(0x100)).front();
    char item[128];
    std::snprintf(item, sizeof item, "%s=%s %.6f/%.6f", top.kind.c_str(), top.value.c_str(),
                  static_cast<double>(top.inRow) / static_cast<double>(top.rowCrashes),
                  static_cast<double>(top.overall) / static_cast<double>(top.allCrashes));
    EXPECT_NE(csv.out.find(item), std::string::npos) << csv.out;
}

// An index of the previous schema has no module counts: correlations leave
// modules out (and say so) until cxrindex has read its files again.
TEST_F(CxrTopCorrelations, ModulesOfAnEarlierIndexComeWithTheNextRun) {
    std::vector<Crash> crashes;
    for (int i = 0; i < 6; ++i) crashes.push_back({0x100, "X", "S1", {{"hook.dll", 0x22}}, 1, 9, 1});
    for (int i = 0; i < 6; ++i) crashes.push_back({0x200, "Y", "S1", {}, 1, 9, 1});
    write(crashes);
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--seen-at", "2026-11-10"}).status, 0);
    const json before = rowsByTitle({"--correlations"}).at(titleOf(0x100))["correlations"];
    const std::string plain = cxrtop(crash, {"--json", "--limit", "0"}).out;
    {
        auto db = cxr::db::openDatabase(crash + "/cxrindex.db", cxr::db::OpenMode::Existing);
        for (const char *sql :
             {"DELETE FROM file_counts WHERE kind = 'module'", "DELETE FROM title_counts WHERE kind = 'module'",
              "DROP TABLE module_gaps", "UPDATE meta SET value = '3' WHERE name = 'schema_version'"})
            db->exec(sql);
    }
    ASSERT_EQ(cxrtop(crash, {"--correlations"}).status, 1);  // run cxrindex first
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--seen-at", "2026-11-10"}).status, 0);
    EXPECT_EQ(rowsByTitle({"--correlations"}).at(titleOf(0x100))["correlations"], before);
    EXPECT_EQ(cxrtop(crash, {"--json", "--limit", "0"}).out, plain);  // no other count changed

    // A file the run could not read again keeps its gap.
    {
        auto db = cxr::db::openDatabase(crash + "/cxrindex.db", cxr::db::OpenMode::Existing);
        db->exec("INSERT INTO module_gaps (file_id) SELECT MIN(id) FROM files");
    }
    const Outcome o = cxrtop(crash, {"--correlations", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("module counts of 1 files are not in the index yet"), std::string::npos) << o.err;
    for (const json &row : jsonLines(o.out))
        for (const json &c : row["correlations"]) EXPECT_NE(c["kind"], "module") << c.dump();

    // The next run reads it again: its module rows are made again, not
    // added twice.
    ASSERT_EQ(cxrindex(crash, {"--quiet"}).status, 0);
    const Outcome again = cxrtop(crash, {"--correlations", "--json", "--limit", "0"});
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(jsonLines(again.out).front()["correlations"], before);

    // A file waiting for its module rows that is pruned takes its place in
    // the list with it.
    std::string gone;
    {
        auto db = cxr::db::openDatabase(crash + "/cxrindex.db", cxr::db::OpenMode::Existing);
        db->exec("INSERT INTO module_gaps (file_id) SELECT MAX(id) FROM files");
        auto st = db->prepare("SELECT path FROM files WHERE id = (SELECT MAX(id) FROM files)");
        ASSERT_TRUE(st->step());
        gone = st->text(0);
        st->reset();
    }
    ASSERT_TRUE(std::filesystem::remove(crash + "/" + gone));
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--prune"}).status, 0);
    {
        auto db = cxr::db::openDatabase(crash + "/cxrindex.db", cxr::db::OpenMode::Existing);
        auto st = db->prepare("SELECT COUNT(*) FROM module_gaps");
        ASSERT_TRUE(st->step());
        EXPECT_EQ(st->int64(0), 0);
        st->reset();
    }
    EXPECT_EQ(cxrtop(crash, {"--correlations"}).err, "");
}

// One sample per version, newest first, at most 5: the latest frame of
// each; each sample's argument makes cxrdump print that frame.
TEST_F(CxrTopCorrelations, SamplesOfTheNewestVersions) {
    std::vector<Crash> crashes;
    for (uint16_t minor = 0; minor < 7; ++minor)
        for (int i = 0; i < 2; ++i) crashes.push_back({0x100, "X", "S1", {}, 1, 9, 1, 1, minor});
    for (uint16_t minor = 0; minor < 2; ++minor) crashes.push_back({0x200, "X", "S1", {}, 1, 9, 1, 2, minor});
    write(crashes);
    ASSERT_EQ(cxrindex(crash, {"--quiet"}).status, 0);
    const auto rows = rowsByTitle({});

    struct Case {
        uint32_t offset;
        std::vector<std::string> versions;
    } cases[] = {{0x100, {"1.6", "1.5", "1.4", "1.3", "1.2"}}, {0x200, {"2.1", "2.0"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(titleOf(c.offset));
        const json &row = rows.at(titleOf(c.offset));
        const json &samples = row["samples"];
        ASSERT_EQ(samples.size(), c.versions.size()) << samples.dump();
        for (std::size_t i = 0; i < c.versions.size(); ++i) {
            EXPECT_EQ(samples[i]["version"], c.versions[i]);
            const std::string file = samples[i]["file"].get<std::string>();
            EXPECT_EQ(file.rfind("3/" + c.versions[i] + "/bin/", 0), 0u) << file;
            // The latest frame of its log: the second of two, or the only one.
            const int64_t offset = samples[i]["offset"].get<int64_t>();
            EXPECT_EQ(offset > 0, c.offset == 0x100) << offset;
            const Outcome dump =
                cxr::test::runProgram({CXRDUMP_BIN, crash + "/" + file + "@" + std::to_string(offset)});
            EXPECT_EQ(dump.status, 0) << dump.err;
            EXPECT_EQ(dump.out.rfind("==> " + crash + "/" + file + " offset " + std::to_string(offset) + " ", 0), 0u)
                << dump.out;
        }
        // The sample is the first of them, with its argument.
        EXPECT_EQ(row["sample"]["file"], samples[0]["file"]);
        EXPECT_EQ(row["sample"]["offset"], samples[0]["offset"]);
        const std::string argument = row["sample"]["argument"].get<std::string>();
        EXPECT_EQ(argument, crash + "/" + samples[0]["file"].get<std::string>() + "@" +
                                std::to_string(samples[0]["offset"].get<int64_t>()));
        // The text table shows the same argument in the row's line.
        const Outcome text = cxrtop(crash, {});
        const std::size_t at = text.out.find(argument + " ");
        ASSERT_NE(at, std::string::npos) << text.out;
        const std::string line = text.out.substr(at, text.out.find('\n', at) - at);
        EXPECT_NE(line.find(titleOf(c.offset)), std::string::npos) << line;
    }
}

}  // namespace
