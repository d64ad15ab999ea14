// cxrtop --missing-symbols: the modules of the selection's stacks without a
// map in the catalog, against a direct count over the records written; the
// loop it starts (add the lines it prints, cxrindex retitles, the titles
// read the functions); which catalog it checks against.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cxr_cxx/owned_record.h"
#include "db/sqlite_database.h"
#include "support/index_tree.h"
#include "support/map_test_util.h"
#include "support/title_test_util.h"

namespace fs = std::filesystem;
using namespace cxr::test;
using nlohmann::json;

namespace {

// The sample game's checksums: build b has game.exe 1a2b3c4d + b and
// engine.dll 0badf00d + 7b.
constexpr uint32_t kGameCrc = 0x1A2B3C4Du;

std::string hex8(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// What a module must show, counted from the records themselves.
struct Module {
    int64_t crashes = 0, frames = 0;
    std::set<std::string> versions;
};
using Modules = std::map<std::pair<std::string, std::string>, Module>;  // (name, checksum)

// The frames of one session type and version.
struct Written {
    uint16_t session;
    std::string version;
    std::vector<SampleFrame> frames;
};

// Each record counts once for each module its stack has an entry in.
Modules directCount(const std::vector<Written> &written, const std::set<uint32_t> &mapped,
                    const std::function<bool(const Written &)> &selected) {
    Modules out;
    for (const Written &w : written) {
        if (!selected(w)) continue;
        for (const SampleFrame &f : w.frames) {
            const cxr::OwnedRecord rec(f.buf);
            EXPECT_TRUE(rec.decoded());
            std::set<uint32_t> seen;  // mod_index
            for (uint32_t i = 0; i < rec.cxr.nstk; ++i) {
                const uint32_t m = rec.cxr.stk[i].mod_index;
                if (m == 0 || m > rec.cxr.nmod || !seen.insert(m).second) continue;
                const cxr_modfile_t &mod = rec.cxr.mod[m - 1];
                if (mapped.count(mod.crc) > 0) continue;
                Module &e = out[{mod.name, hex8(mod.crc)}];
                e.crashes += f.ninst;
                ++e.frames;
                e.versions.insert(w.version);
            }
        }
    }
    return out;
}

Modules fromJson(const std::vector<json> &rows) {
    Modules out;
    for (const json &r : rows) {
        Module &m = out[{r["module"].get<std::string>(), r["checksum"].get<std::string>()}];
        m.crashes = r["crashes"].get<int64_t>();
        m.frames = r["frames"].get<int64_t>();
        for (const json &v : r["versions"]) m.versions.insert(v.get<std::string>());
    }
    return out;
}

bool operator==(const Module &a, const Module &b) {
    return std::tie(a.crashes, a.frames, a.versions) == std::tie(b.crashes, b.frames, b.versions);
}
void PrintTo(const Module &m, std::ostream *os) {
    *os << "{crashes " << m.crashes << ", frames " << m.frames << ", versions";
    for (const auto &v : m.versions) *os << " " << v;
    *os << "}";
}

// The lines of a text.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Several builds over session types and versions, the builds' game.exe
// maps in a catalog for some of them.
class MissingSymbols : public ::testing::Test {
protected:
    TempDir dir;
    std::string crash = dir.file("crash");
    std::string maps = dir.file("maps");
    std::vector<Written> written;

    void SetUp() override {
        fs::create_directories(maps);
        // build b: session 3 + b % 2, version 1.(b % 3); more instances of
        // the later builds so that the ranks differ.
        for (uint32_t b = 1; b <= 6; ++b) {
            Written w{static_cast<uint16_t>(3 + b % 2), "1." + std::to_string(b % 3),
                      cxr::examples::buildFrames(b, static_cast<uint16_t>(3 + b % 2), 1, static_cast<uint16_t>(b % 3))};
            for (SampleFrame &f : w.frames) f.ninst *= b;
            ASSERT_TRUE(cxr::examples::appendToTree(crash, w.frames));
            written.push_back(std::move(w));
        }
    }

    std::string catalogOf(const std::vector<uint32_t> &builds, const std::string &name = "catalog.txt") {
        std::string text = "# game.exe of some builds\n";
        for (uint32_t b : builds) {
            writeFile(maps + "/build" + std::to_string(b) + ".map",
                      linkerMapText(0x400000, {{0x1000, "main"}, {0x1200, "GameLoop"}}));
            text += hex8(kGameCrc + b) + " build" + std::to_string(b) + ".map\n";
        }
        writeFile(maps + "/" + name, text);
        return maps + "/" + name;
    }

    std::vector<json> missing(std::vector<std::string> more) {
        more.insert(more.begin(), {"--missing-symbols", "--json"});
        const Outcome o = cxrtop(crash, more);
        EXPECT_EQ(o.status, 0) << o.err;
        return jsonLines(o.out);
    }
};

TEST_F(MissingSymbols, CountsMatchTheRecordsForEachSelection) {
    const std::string catalog = catalogOf({2, 5});
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--catalog", catalog}).status, 0);
    const std::set<uint32_t> mapped{kGameCrc + 2, kGameCrc + 5};
    const struct {
        std::vector<std::string> args;
        std::function<bool(const Written &)> selected;
    } cases[] = {
        {{}, [](const Written &) { return true; }},
        {{"--session", "4"}, [](const Written &w) { return w.session == 4; }},
        {{"--version", "1.2"}, [](const Written &w) { return w.version == "1.2"; }},
        {{"--session", "3", "--version", "1.0"}, [](const Written &w) { return w.session == 3 && w.version == "1.0"; }},
        {{"--source", "nothing-else"}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        if (!c.selected) {
            // An empty selection is refused as for the top crashers.
            std::vector<std::string> args{"--missing-symbols"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const Outcome o = cxrtop(crash, args);
            EXPECT_EQ(o.status, 1);
            EXPECT_NE(o.err.find("cxrtop: no crash in the index matches"), std::string::npos) << o.err;
            continue;
        }
        const std::vector<json> rows = missing(c.args);
        const Modules expected = directCount(written, mapped, c.selected);
        EXPECT_EQ(fromJson(rows), expected);
        EXPECT_EQ(rows.size(), expected.size());  // one row per module
        // Most crashes first; ties by name, then checksum.
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const auto key = [](const json &r) {
                return std::make_tuple(-r["crashes"].get<int64_t>(), r["module"].get<std::string>(),
                                       r["checksum"].get<std::string>());
            };
            EXPECT_LT(key(rows[i - 1]), key(rows[i])) << i;
        }
    }
}

TEST_F(MissingSymbols, TheCatalogGivenOrTheIndexs) {
    const std::string some = catalogOf({1, 2, 3}, "some.txt");
    const std::string all = catalogOf({1, 2, 3, 4, 5, 6}, "all.txt");
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--catalog", some}).status, 0);
    auto files = [&] {
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator(maps)) names.insert(e.path().filename().string());
        return names;
    };
    const std::set<std::string> indexed = files();
    auto everyBuild = [](const Written &) { return true; };
    auto gameChecksums = [](const std::vector<json> &rows) {
        std::set<std::string> out;
        for (const json &r : rows)
            if (r["module"] == "game.exe") out.insert(r["checksum"].get<std::string>());
        return out;
    };
    // The index's catalog by default, the one given otherwise.
    EXPECT_EQ(gameChecksums(missing({})),
              (std::set<std::string>{hex8(kGameCrc + 4), hex8(kGameCrc + 5), hex8(kGameCrc + 6)}));
    const std::vector<json> withAll = missing({"--catalog", all});
    EXPECT_TRUE(gameChecksums(withAll).empty());
    EXPECT_EQ(fromJson(withAll),
              directCount(written, {kGameCrc + 1, kGameCrc + 2, kGameCrc + 3, kGameCrc + 4, kGameCrc + 5, kGameCrc + 6},
                          everyBuild));
    // No cache file is written beside the maps.
    EXPECT_EQ(files(), indexed);

    // A catalog given that cannot be read: an error, not every module
    // listed as missing.
    Outcome o = cxrtop(crash, {"--missing-symbols", "--catalog", dir.file("none.txt")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("cxrtop: cannot read the map catalog " + dir.file("none.txt")), std::string::npos) << o.err;
    // The index's gone from this host: what the indexer recorded of it
    // answers all the same.
    fs::rename(some, dir.file("moved.txt"));
    EXPECT_EQ(gameChecksums(missing({})),
              (std::set<std::string>{hex8(kGameCrc + 4), hex8(kGameCrc + 5), hex8(kGameCrc + 6)}));

    // An index whose titles were made with a catalog before it recorded
    // the catalog's maps: said so, nothing listed.
    {
        auto db = cxr::db::openSqlite(crash + "/cxrindex.db", cxr::db::OpenMode::Existing);
        db->exec("DELETE FROM title_maps");
    }
    o = cxrtop(crash, {"--missing-symbols"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("does not record which maps its titles' catalog had"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("--catalog"), std::string::npos) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
}

TEST_F(MissingSymbols, TextJsonAndCsvShowTheSameRows) {
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--catalog", catalogOf({1, 2})}).status, 0);
    const std::vector<json> rows = missing({});
    ASSERT_GT(rows.size(), 2u);
    const Outcome ordered = cxrtop(crash, {"--missing-symbols", "--json"});
    for (const std::string &line : lines(ordered.out)) {
        const auto r = nlohmann::ordered_json::parse(line);
        std::vector<std::string> keys;
        for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"module", "checksum", "crashes", "frames", "titles", "versions"}));
        EXPECT_EQ(r["checksum"].get<std::string>().size(), 8u);
    }

    const Outcome csv = cxrtop(crash, {"--missing-symbols", "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::vector<std::string> csvLines = lines(csv.out);
    ASSERT_EQ(csvLines.size(), rows.size() + 1);
    EXPECT_EQ(csvLines[0], "module,checksum,crashes,frames,titles,versions\r");
    const Outcome text = cxrtop(crash, {"--missing-symbols"});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> textLines = lines(text.out);
    // A line on the catalog, the heads, a line per module, a blank line,
    // the line to write, a catalog line per module.
    ASSERT_EQ(textLines.size(), 2 + rows.size() + 2 + rows.size()) << text.out;
    EXPECT_NE(textLines[0].find(std::to_string(rows.size()) + " without a map in the map catalog"), std::string::npos)
        << textLines[0];
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const json &r = rows[i];
        std::string versions, spaced;
        for (const json &v : r["versions"]) {
            versions += (versions.empty() ? "" : ",") + v.get<std::string>();
            spaced += (spaced.empty() ? "" : " ") + v.get<std::string>();
        }
        const std::string module = r["module"], checksum = r["checksum"];
        const std::string counts = std::to_string(r["crashes"].get<int64_t>()) + "," +
                                   std::to_string(r["frames"].get<int64_t>()) + "," +
                                   std::to_string(r["titles"].get<int64_t>());
        EXPECT_EQ(csvLines[i + 1], module + "," + checksum + "," + counts + "," + spaced + "\r");
        std::istringstream row(textLines[2 + i]);
        std::string crashes, frames, titles, sum, vers, name;
        row >> crashes >> frames >> titles >> sum >> vers >> name;
        EXPECT_EQ(crashes + "," + frames + "," + titles, counts);
        EXPECT_EQ(std::make_tuple(sum, vers, name), std::make_tuple(checksum, versions, module));
        // The catalog line: checksum, a space, the map named after the module.
        const std::string stem = module.substr(0, module.rfind('.'));
        EXPECT_EQ(textLines[2 + rows.size() + 2 + i], checksum + " " + stem + ".map");
    }
}

// The loop on the example crash log: the modules without a map, their
// lines added to the catalog, cxrindex retitles, and the titles read the
// functions; every module mapped is a success with a line saying so.
TEST(MissingSymbolsLoop, AddingTheLinesItPrintsSymbolizesTheTitles) {
    TempDir dir;
    const fs::path examples = fs::path(CXR_SOURCE_DIR) / "examples";
    const std::string crash = dir.file("crash"), maps = dir.file("maps"), catalog = maps + "/catalog.txt";
    ASSERT_EQ(runProgram({CXRSPLIT_BIN, "-c", crash, (examples / "crash.log").string()}).status, 0);
    fs::create_directories(maps);
    writeFile(catalog, "# the game's modules\n");
    ASSERT_EQ(cxrindex(crash, {"--quiet", "--catalog", catalog}).status, 0);

    // Title rows whose title keeps an entry of module unsymbolized.
    auto unsymbolizedTitles = [&](const std::string &module) {
        int64_t n = 0;
        for (const json &r : jsonLines(cxrtop(crash, {"--json", "--limit", "0"}).out)) {
            const std::string title = r["title"];
            n += title.rfind(module + "@0x", 0) == 0 || title.find(" | " + module + "@0x") != std::string::npos;
        }
        return n;
    };
    // Adds the catalog lines the text ends with, with a map for each.
    auto addLines = [&](const std::string &text, std::size_t modules) {
        const std::vector<std::string> all = lines(text);
        ASSERT_GE(all.size(), modules);
        std::ofstream out(catalog, std::ios::app);
        for (std::size_t i = all.size() - modules; i < all.size(); ++i) {
            out << all[i] << "\n";
            fs::copy_file(examples / "maps" / "game.map", maps + "/" + all[i].substr(all[i].find(' ') + 1),
                          fs::copy_options::overwrite_existing);
        }
    };

    Outcome o = cxrtop(crash, {"--missing-symbols", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<json> rows = jsonLines(o.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["module"], "game.exe");
    EXPECT_EQ(rows[0]["checksum"], "1a2b3c4d");
    EXPECT_EQ(rows[1]["module"], "engine.dll");
    EXPECT_EQ(rows[1]["checksum"], "0badf00d");
    for (const json &r : rows) {
        EXPECT_GT(r["titles"].get<int64_t>(), 0);
        EXPECT_EQ(r["titles"].get<int64_t>(), unsymbolizedTitles(r["module"])) << r;
    }

    // game.exe's line added; cxrindex retitles through the index's catalog.
    o = cxrtop(crash, {"--missing-symbols"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> before = lines(o.out);
    EXPECT_EQ(before.end()[-2], "1a2b3c4d game.map");
    EXPECT_EQ(before.end()[-1], "0badf00d engine.map");
    addLines(o.out.substr(0, o.out.rfind("0badf00d")), 1);
    ASSERT_EQ(cxrindex(crash, {"--quiet"}).status, 0);
    EXPECT_EQ(unsymbolizedTitles("game.exe"), 0);
    rows = jsonLines(cxrtop(crash, {"--missing-symbols", "--json"}).out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["module"], "engine.dll");
    EXPECT_EQ(rows[0]["titles"].get<int64_t>(), unsymbolizedTitles("engine.dll"));
    EXPECT_GT(rows[0]["titles"].get<int64_t>(), 0);

    // The last one: every module has a map, a success.
    o = cxrtop(crash, {"--missing-symbols"});
    addLines(o.out, 1);
    ASSERT_EQ(cxrindex(crash, {"--quiet"}).status, 0);
    EXPECT_EQ(unsymbolizedTitles("engine.dll"), 0);
    o = cxrtop(crash, {"--missing-symbols"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "every module in the stacks of the selection (2) has a map in the map catalog " + catalog + "\n");
    o = cxrtop(crash, {"--missing-symbols", "--csv"});
    EXPECT_EQ(o.out, "module,checksum,crashes,frames,titles,versions\r\n");
    EXPECT_TRUE(cxrtop(crash, {"--missing-symbols", "--json"}).out.empty());
}

}  // namespace
