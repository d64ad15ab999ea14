// Every question cxrtop takes on a small crafted index: each grouping,
// selection, figure and output the command line accepts, each answer
// checked against a direct count of the crashes written (never against
// another cxrtop run). The SQLite and the PostgreSQL tests share it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/index_tree.h"
#include "support/record_builder.h"

namespace cxr::test::matrix {

using json = nlohmann::json;

// A crash as written: its stack's one entry (offset in game.exe) names its
// title; a day of December 2026 on which it was indexed.
struct Written {
    uint32_t offset;
    uint16_t session, major, minor;
    bool onX;  // adapter X, system S1, language 9; else Y, S2, 8
    uint32_t ninst;
    int day;
    std::string signature = "";  // its bucket's, from the tree path written
};

constexpr uint32_t kGameCrc = 0x1a2b3c4d;
// The window asked: [2026-12-04, 2026-12-09).
constexpr int kFirstDay = 4, kEndDay = 9;

inline std::vector<Written> crashes() {
    return {
        // Before the window.
        {0x100, 3, 1, 0, true, 6, 1},
        {0x200, 3, 1, 0, false, 3, 1},
        {0x100, 4, 1, 0, true, 2, 1},
        {0x300, 4, 1, 0, false, 1, 2},
        // In it.
        {0x100, 3, 1, 0, true, 4, 5},
        {0x100, 3, 1, 1, true, 5, 5},
        {0x300, 3, 1, 1, false, 9, 5},
        {0x200, 4, 1, 1, false, 2, 5},
        {0x300, 4, 1, 1, true, 3, 8},
        {0x200, 3, 1, 0, false, 1, 8},
        {0x100, 4, 1, 1, true, 6, 8},
        {0x200, 3, 1, 1, true, 2, 8},
    };
}

inline std::string titleOf(uint32_t offset) {
    char text[32];
    std::snprintf(text, sizeof text, "game.exe@0x%x", static_cast<unsigned>(offset));
    return text;
}

inline cxr::examples::SampleFrame frameOf(const Written &c) {
    cxr::test::RecordBuilder b;
    b.code(0xC0000005u).app(c.session, 1, c.onX ? 9 : 8, c.major, c.minor);
    b.module(kGameCrc, "game.exe").stack(1, c.offset);
    b.sysDesc(c.onX ? "X,a.dll,1,2;S1" : "Y,a.dll,1,2;S2");
    cxr::examples::SampleFrame f{};
    EXPECT_EQ(cxr_writeOutputStream(b.get(), &f.buf), RESULT_OK);
    f.ninst = c.ninst;
    return f;
}

// The attributes of a crash as cxrtop's correlations name them.
inline std::vector<std::pair<std::string, std::string>> attributesOf(const Written &c) {
    return {{"adapter", std::string(c.onX ? "X" : "Y") + ": a.dll (0.1.0.2)"},
            {"system", c.onX ? "S1" : "S2"},
            {"platform", "1"},
            {"language", c.onX ? "9" : "8"},
            {"module", "game.exe 1a2b3c4d"}};
}

enum class Grouping { Bucket, Title, Across };
enum class Figure { Plain, Correlations, Samples, Gate, MissingSymbols };
enum class Output { Text, Json, Csv };

struct Selection {
    std::optional<uint16_t> session;
    std::optional<std::pair<uint16_t, uint16_t>> version;
    bool window = false;
};

// A row's key in a grouping: (session type, major, minor, signature) for a
// bucket, (session type, title) for a title, ("", title) merged.
using RowKey = std::tuple<int, int, int, std::string>;

inline RowKey keyOf(Grouping g, const Written &c) {
    switch (g) {
        case Grouping::Bucket:
            return {c.session, c.major, c.minor, c.signature};
        case Grouping::Title:
            return {c.session, -1, -1, titleOf(c.offset)};
        case Grouping::Across:
            break;
    }
    return {-1, -1, -1, titleOf(c.offset)};
}

struct Direct {
    int64_t crashes = 0, frames = 0;
    int firstDay = 99;  // of December 2026
    std::set<std::pair<int, int>> versions;
    std::map<std::pair<int, int>, int64_t> perVersion;
    std::set<std::string> files;  // tree paths of its buckets
    std::map<std::pair<std::string, std::string>, int64_t> attributes;
};

struct Answer {
    std::map<RowKey, Direct> rows;
    Direct all;
};

inline bool selected(const Selection &s, const Written &c, bool inWindow) {
    if (s.session && *s.session != c.session) return false;
    if (s.version && (s.version->first != c.major || s.version->second != c.minor)) return false;
    return !inWindow || (c.day >= kFirstDay && c.day < kEndDay);
}

inline std::string treePathOf(const Written &c) {
    char path[64];
    std::snprintf(path, sizeof path, "%u/%u.%u/bin/%s.bin", c.session, c.major, c.minor, c.signature.c_str());
    return path;
}

// The rows of a grouping from the crashes written, of the window when
// inWindow.
inline Answer directly(const std::vector<Written> &written, Grouping g, const Selection &s, bool inWindow) {
    Answer a;
    for (const Written &c : written) {
        if (!selected(s, c, inWindow)) continue;
        for (Direct *d : {&a.rows[keyOf(g, c)], &a.all}) {
            d->crashes += c.ninst;
            d->frames += 1;
            d->firstDay = std::min(d->firstDay, c.day);
            d->versions.insert({c.major, c.minor});
            d->perVersion[{c.major, c.minor}] += c.ninst;
            d->files.insert(treePathOf(c));
            for (const auto &attr : attributesOf(c)) d->attributes[attr] += c.ninst;
        }
    }
    return a;
}

// The key of a row of cxrtop's JSON.
inline RowKey keyOfJson(Grouping g, const json &row) {
    if (g == Grouping::Bucket) {
        const std::string version = row["version"];
        const std::size_t dot = version.find('.');
        return {row["session_type"].get<int>(), std::stoi(version.substr(0, dot)), std::stoi(version.substr(dot + 1)),
                row["signature"].get<std::string>()};
    }
    if (g == Grouping::Title) return {row["session_type"].get<int>(), -1, -1, row["title"].get<std::string>()};
    return {-1, -1, -1, row["title"].get<std::string>()};
}

// The cells of a CSV text, line by line (RFC 4180: quoted cells).
inline std::vector<std::vector<std::string>> csvRows(const std::string &text) {
    std::vector<std::vector<std::string>> rows(1);
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (quoted) {
            if (ch == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (ch == '"') {
                quoted = false;
            } else {
                cell += ch;
            }
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == ',') {
            rows.back().push_back(cell);
            cell.clear();
        } else if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(cell);
            cell.clear();
            rows.emplace_back();
            ++i;
        } else {
            cell += ch;
        }
    }
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

// The CSV rows as maps from their header's names.
inline std::vector<std::map<std::string, std::string>> csvRecords(const std::string &text) {
    const auto rows = csvRows(text);
    std::vector<std::map<std::string, std::string>> out;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        std::map<std::string, std::string> m;
        for (std::size_t c = 0; c < rows[r].size() && c < rows[0].size(); ++c) m[rows[0][c]] = rows[r][c];
        out.push_back(std::move(m));
    }
    return out;
}

inline std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The questions cxrtop refuses among those the matrix asks, and why.
inline std::optional<std::string> refusal(Grouping g, Figure f, const Selection &s) {
    if (f == Figure::Gate && s.version) return "--version excludes --gate";
    if (f == Figure::Gate && g == Grouping::Bucket) return "--gate checks rows by title";
    if (f == Figure::MissingSymbols && g != Grouping::Title) return "--missing-symbols excludes --";
    return std::nullopt;
}

class Matrix {
public:
    // The crash directory and the cxrtop arguments that name the index.
    Matrix(std::string crashDir, std::vector<std::string> db, std::vector<Written> written)
        : crash_(std::move(crashDir)), db_(std::move(db)), written_(std::move(written)) {}

    void run(Grouping g, const Selection &s, Figure f, Output o) {
        std::vector<std::string> args{"--limit", "0"};
        args.insert(args.end(), db_.begin(), db_.end());
        if (g == Grouping::Bucket) args.insert(args.end(), {"--group", "signature"});
        // Rows by title are the default (the index has titles); the
        // missing modules take no grouping.
        if (g == Grouping::Title && f != Figure::MissingSymbols) args.insert(args.end(), {"--group", "title"});
        if (g == Grouping::Across) args.push_back("--across-sessions");
        if (s.session) args.insert(args.end(), {"--session", std::to_string(*s.session)});
        if (s.version)
            args.insert(args.end(),
                        {"--version", std::to_string(s.version->first) + "." + std::to_string(s.version->second)});
        if (s.window) args.insert(args.end(), {"--since", "2026-12-04", "--until", "2026-12-09"});
        if (f == Figure::Correlations) args.push_back("--correlations");
        if (f == Figure::Gate) args.insert(args.end(), {"--gate", "1.1", "--gate-share", "0.3"});
        if (f == Figure::MissingSymbols) args.push_back("--missing-symbols");
        if (o == Output::Json) args.push_back("--json");
        if (o == Output::Csv) args.push_back("--csv");
        SCOPED_TRACE(::testing::PrintToString(args));
        const Outcome out = cxrtop(crash_, args);
        if (const auto why = refusal(g, f, s)) {
            EXPECT_EQ(out.status, 1);
            EXPECT_NE(out.err.find(*why), std::string::npos) << out.err;
            return;
        }
        const Answer want = directly(written_, g, s, s.window);
        if (f == Figure::Gate) return checkGate(g, s, o, out);
        ASSERT_EQ(out.status, 0) << out.err;
        if (f == Figure::MissingSymbols) return checkMissing(want, o, out);
        switch (o) {
            case Output::Json:
                return checkJson(g, s, f, want, out.out);
            case Output::Csv:
                return checkCsv(g, s, f, want, out.out);
            case Output::Text:
                return checkText(g, s, f, want, out.out);
        }
    }

private:
    // The correlations listed of a row: each with its shares as counted
    // here, of every day (the index keeps attributes by file).
    void checkCorrelation(Grouping g, const Selection &s, const RowKey &key, const std::string &kind,
                          const std::string &value, double inRow, double overall) {
        const Answer all = directly(written_, g, s, false);
        const Direct &row = all.rows.at(key);
        const std::pair<std::string, std::string> attr{kind, value};
        ASSERT_EQ(row.attributes.count(attr), 1u) << kind << " " << value;
        EXPECT_NEAR(inRow, static_cast<double>(row.attributes.at(attr)) / static_cast<double>(row.crashes), 1e-6);
        EXPECT_NEAR(overall, static_cast<double>(all.all.attributes.at(attr)) / static_cast<double>(all.all.crashes),
                    1e-6);
    }
    // How many correlations a row has: its attributes with enough crashes.
    std::size_t correlationsOf(Grouping g, const Selection &s, const RowKey &key) {
        const Answer all = directly(written_, g, s, false);
        const Direct &row = all.rows.at(key);
        std::size_t n = 0;
        for (const auto &[attr, count] : row.attributes) n += count >= 5;
        return std::min<std::size_t>(n, 10);
    }

    void checkJson(Grouping g, const Selection &s, Figure f, const Answer &want, const std::string &text) {
        const std::vector<json> rows = jsonLines(text);
        ASSERT_EQ(rows.size(), want.rows.size()) << text;
        int64_t lastCount = INT64_MAX;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const json &row = rows[i];
            const RowKey key = keyOfJson(g, row);
            ASSERT_EQ(want.rows.count(key), 1u) << row.dump();
            const Direct &d = want.rows.at(key);
            EXPECT_EQ(row["count"], d.crashes) << row.dump();
            EXPECT_EQ(row["frames"], d.frames);
            EXPECT_NEAR(row["share"].get<double>(),
                        static_cast<double>(d.crashes) / static_cast<double>(want.all.crashes), 1e-9);
            EXPECT_EQ(row["rank"], static_cast<int64_t>(i) + 1);
            EXPECT_LE(d.crashes, lastCount);  // most crashes first
            lastCount = d.crashes;
            if (g != Grouping::Bucket) {
                std::set<std::pair<int, int>> versions;
                for (const json &v : row["versions"]) {
                    const std::string t = v["version"];
                    const std::pair<int, int> ver{std::stoi(t.substr(0, t.find('.'))),
                                                  std::stoi(t.substr(t.find('.') + 1))};
                    versions.insert(ver);
                    EXPECT_EQ(v["count"], d.perVersion.at(ver));
                }
                EXPECT_EQ(versions, d.versions);
            }
            // What the index keeps of every day is under "all_time" in a
            // window, and nowhere else.
            const json &kept = s.window ? row["all_time"] : row;
            if (s.window) {
                EXPECT_FALSE(row.contains("sample") || row.contains("platforms") || row.contains("correlations"));
                ASSERT_EQ(row["daily"].size(), static_cast<std::size_t>(kEndDay - kFirstDay));
                int64_t daily = 0;
                for (const json &day : row["daily"]) daily += day["count"].get<int64_t>();
                EXPECT_EQ(daily, d.crashes);
            } else {
                EXPECT_FALSE(row.contains("all_time"));
            }
            if (f == Figure::Correlations) {
                const json &list = kept["correlations"];
                ASSERT_TRUE(list.is_array()) << row.dump();
                EXPECT_EQ(list.size(), correlationsOf(g, s, key));
                for (const json &c : list)
                    checkCorrelation(g, s, key, c["kind"], c["value"], c["in_row"], c["overall"]);
            } else {
                EXPECT_FALSE(kept.contains("correlations"));
            }
            // Samples: of the row's own buckets, in its versions.
            const Answer ever = directly(written_, g, s, false);
            const Direct &allDays = ever.rows.at(key);
            char firstSeen[32];
            std::snprintf(firstSeen, sizeof firstSeen, "2026-12-%02dT10:00:00Z", allDays.firstDay);
            EXPECT_EQ(kept["first_seen"], firstSeen) << row.dump();
            ASSERT_TRUE(kept["sample"].is_object()) << row.dump();
            EXPECT_EQ(allDays.files.count(kept["sample"]["file"].get<std::string>()), 1u) << kept.dump();
            if (g != Grouping::Bucket) {
                ASSERT_FALSE(kept["samples"].empty());
                for (const json &sample : kept["samples"])
                    EXPECT_EQ(allDays.files.count(sample["file"].get<std::string>()), 1u) << sample.dump();
            }
        }
    }

    void checkCsv(Grouping g, const Selection &s, Figure f, const Answer &want, const std::string &text) {
        const auto rows = csvRecords(text);
        ASSERT_EQ(rows.size(), want.rows.size()) << text;
        const std::string head = text.substr(0, text.find("\r\n"));
        const char *correlations = s.window ? "all_time_correlations" : "correlations";
        EXPECT_EQ(head.find(correlations) != std::string::npos, f == Figure::Correlations) << head;
        EXPECT_EQ(head.find("all_time_first_seen") != std::string::npos, s.window) << head;
        for (const auto &row : rows) {
            RowKey key;
            if (g == Grouping::Bucket) {
                const std::string v = row.at("version");
                key = {std::stoi(row.at("session_type")), std::stoi(v.substr(0, v.find('.'))),
                       std::stoi(v.substr(v.find('.') + 1)), row.at("signature")};
            } else if (g == Grouping::Title) {
                key = {std::stoi(row.at("session_type")), -1, -1, row.at("title")};
            } else {
                key = {-1, -1, -1, row.at("title")};
            }
            ASSERT_EQ(want.rows.count(key), 1u) << text;
            EXPECT_EQ(std::stoll(row.at("count")), want.rows.at(key).crashes);
            EXPECT_EQ(std::stoll(row.at("frames")), want.rows.at(key).frames);
            if (f != Figure::Correlations) continue;
            // "kind=value in_row/overall; ..."
            const std::string cell = row.at(correlations);
            std::size_t items = 0;
            for (std::size_t start = 0; start < cell.size();) {
                std::size_t end = cell.find("; ", start);
                if (end == std::string::npos) end = cell.size();
                const std::string item = cell.substr(start, end - start);
                const std::size_t eq = item.find('='), space = item.rfind(' '), slash = item.rfind('/');
                ASSERT_TRUE(eq != std::string::npos && space != std::string::npos && slash > space) << item;
                checkCorrelation(g, s, key, item.substr(0, eq), item.substr(eq + 1, space - eq - 1),
                                 std::stod(item.substr(space + 1, slash - space - 1)),
                                 std::stod(item.substr(slash + 1)));
                ++items;
                start = end + 2;
            }
            EXPECT_EQ(items, correlationsOf(g, s, key));
        }
    }

    void checkText(Grouping g, const Selection &s, Figure f, const Answer &want, const std::string &text) {
        const std::vector<std::string> all = lines(text);
        ASSERT_GE(all.size(), 2u) << text;
        // "N crashes, M frames, B buckets, D damaged frames"
        const std::vector<std::string> totals = words(all[0]);
        ASSERT_GE(totals.size(), 4u);
        EXPECT_EQ(std::stoll(totals[0]), want.all.crashes) << text;
        EXPECT_EQ(std::stoll(totals[2]), want.all.frames) << text;
        const std::string &head = all[1];
        EXPECT_EQ(head.find("(all time)") != std::string::npos, s.window) << head;
        std::map<RowKey, int64_t> shown;
        std::size_t correlationLines = 0, expectedLines = 0;
        for (std::size_t i = 2; i < all.size() && !all[i].empty(); ++i) {
            const std::vector<std::string> w = words(all[i]);
            if (w.size() > 1 && w[1] == "pp") {
                ++correlationLines;
                continue;
            }
            if (all[i].find("correlations, all time:") != std::string::npos) {
                EXPECT_TRUE(s.window);
                continue;
            }
            ASSERT_GE(w.size(), 6u) << all[i];
            // The row's key from its cells: by bucket the session type and
            // version follow the four numbers, the signature is a cell of
            // its own; by title it is last.
            RowKey key;
            if (g == Grouping::Bucket) {
                const std::string &v = w[5];
                key = {std::stoi(w[4]), std::stoi(v.substr(0, v.find('.'))), std::stoi(v.substr(v.find('.') + 1)), ""};
                for (const std::string &cell : w)
                    for (const auto &[k, d] : want.rows)
                        if (std::get<3>(k) == cell && std::get<0>(k) == std::get<0>(key) &&
                            std::get<1>(k) == std::get<1>(key) && std::get<2>(k) == std::get<2>(key))
                            std::get<3>(key) = cell;
            } else {
                const int session = g == Grouping::Title ? std::stoi(w[5]) : -1;
                key = {session, -1, -1, w.back()};
            }
            ASSERT_EQ(want.rows.count(key), 1u) << all[i];
            shown[key] = std::stoll(w[1]);
            if (f == Figure::Correlations) expectedLines += correlationsOf(g, s, key);
            if (f == Figure::Samples) {
                bool found = false;
                const Answer ever = directly(written_, g, s, false);
                for (const std::string &file : ever.rows.at(key).files)
                    found = found || all[i].find(file) != std::string::npos;
                EXPECT_TRUE(found) << all[i];
            }
        }
        std::map<RowKey, int64_t> expected;
        for (const auto &[k, d] : want.rows) expected[k] = d.crashes;
        EXPECT_EQ(shown, expected) << text;
        EXPECT_EQ(correlationLines, expectedLines) << text;
    }

    void checkMissing(const Answer &want, Output o, const Outcome &out) {
        // One module: game.exe, in every stack; its crashes those of the
        // selection (of the window's days in a window).
        int64_t crashes = -1, frames = -1;
        if (o == Output::Json) {
            const std::vector<json> rows = jsonLines(out.out);
            ASSERT_EQ(rows.size(), 1u) << out.out;
            EXPECT_EQ(rows[0]["module"], "game.exe");
            crashes = rows[0]["crashes"];
            frames = rows[0]["frames"];
            EXPECT_EQ(rows[0]["versions"].size(), want.all.versions.size());
        } else if (o == Output::Csv) {
            const auto rows = csvRecords(out.out);
            ASSERT_EQ(rows.size(), 1u) << out.out;
            EXPECT_EQ(rows[0].at("module"), "game.exe");
            crashes = std::stoll(rows[0].at("crashes"));
            frames = std::stoll(rows[0].at("frames"));
        } else {
            for (const std::string &line : lines(out.out)) {
                const std::vector<std::string> w = words(line);
                if (w.size() == 6 && w.back() == "game.exe") {
                    crashes = std::stoll(w[0]);
                    frames = std::stoll(w[1]);
                }
            }
        }
        EXPECT_EQ(crashes, want.all.crashes) << out.out;
        EXPECT_EQ(frames, want.all.frames) << out.out;
    }

    // The gate of 1.1 at a share of 0.3: a row fails when its first
    // version (of every day) is 1.1 and it has at least 0.3 of the 1.1
    // crashes weighed (of the window's days in a window).
    void checkGate(Grouping g, const Selection &s, Output o, const Outcome &out) {
        const Answer weighed = directly(written_, g, s, s.window), ever = directly(written_, g, s, false);
        const int64_t versionCrashes = weighed.all.perVersion.count({1, 1}) ? weighed.all.perVersion.at({1, 1}) : 0;
        std::set<std::string> failing;
        for (const auto &[key, d] : weighed.rows) {
            if (*ever.rows.at(key).versions.begin() != std::make_pair(1, 1)) continue;
            const int64_t n = d.perVersion.count({1, 1}) ? d.perVersion.at({1, 1}) : 0;
            if (versionCrashes > 0 && static_cast<double>(n) >= 0.3 * static_cast<double>(versionCrashes))
                failing.insert(std::to_string(std::get<0>(key)) + " " + std::get<3>(key));
        }
        EXPECT_EQ(out.status, failing.empty() ? 0 : 3) << out.out << out.err;
        std::set<std::string> shown;
        auto sessionOf = [&](int session) { return g == Grouping::Across ? -1 : session; };
        if (o == Output::Json) {
            const std::vector<json> rows = jsonLines(out.out);
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(rows.back()["passed"], failing.empty());
            EXPECT_EQ(rows.back()["version_crashes"], versionCrashes);
            for (std::size_t i = 0; i + 1 < rows.size(); ++i)
                shown.insert(std::to_string(sessionOf(rows[i]["session_type"])) + " " +
                             rows[i]["title"].get<std::string>());
        } else if (o == Output::Csv) {
            for (const auto &row : csvRecords(out.out))
                shown.insert(std::to_string(sessionOf(std::stoi(row.at("session_type")))) + " " + row.at("title"));
            EXPECT_NE(out.err.find(failing.empty() ? "passed" : "failed"), std::string::npos) << out.err;
        } else {
            const std::vector<std::string> all = lines(out.out);
            ASSERT_FALSE(all.empty());
            EXPECT_NE(all.back().find(failing.empty() ? ": passed" : ": failed"), std::string::npos) << out.out;
            for (std::size_t i = 1; i + 1 < all.size(); ++i) {
                const std::vector<std::string> w = words(all[i]);
                shown.insert(std::to_string(sessionOf(std::stoi(w[3]))) + " " + w.back());
            }
        }
        EXPECT_EQ(shown, failing) << out.out;
    }

    std::string crash_;
    std::vector<std::string> db_;
    std::vector<Written> written_;
};

// Writes the crashes into the crash tree, indexing each day's after it
// (into each of the databases given, SQLite's by default); fills in each
// crash's signature from the tree path it was written to.
inline void writeAndIndex(const std::string &crash, std::vector<Written> &written,
                          const std::vector<std::vector<std::string>> &dbs) {
    std::set<int> days;
    for (Written &c : written) {
        const std::string path = cxr::examples::treePath(frameOf(c).buf);
        const std::size_t slash = path.rfind('/');
        c.signature = path.substr(slash + 1, path.size() - slash - 1 - 4);  // without ".bin"
        days.insert(c.day);
    }
    for (const int day : days) {
        std::vector<cxr::examples::SampleFrame> frames;
        for (const Written &c : written)
            if (c.day == day) frames.push_back(frameOf(c));
        ASSERT_TRUE(cxr::examples::appendToTree(crash, frames));
        char seenAt[32];
        std::snprintf(seenAt, sizeof seenAt, "2026-12-%02dT10:00:00Z", day);
        for (const std::vector<std::string> &db : dbs) {
            std::vector<std::string> args{"--quiet", "--seen-at", seenAt};
            args.insert(args.end(), db.begin(), db.end());
            const Outcome o = cxrindex(crash, args);
            ASSERT_EQ(o.status, 0) << o.err;
        }
    }
}

// Every grouping x selection x figure x output.
inline void runAll(Matrix &m) {
    const Selection selections[] = {
        {},
        {3, std::nullopt, false},
        {std::nullopt, std::pair<uint16_t, uint16_t>{1, 1}, false},
        {std::nullopt, std::nullopt, true},
        {4, std::nullopt, true},
        {std::nullopt, std::pair<uint16_t, uint16_t>{1, 0}, true},
    };
    for (const Grouping g : {Grouping::Bucket, Grouping::Title, Grouping::Across})
        for (const Selection &s : selections)
            for (const Figure f :
                 {Figure::Plain, Figure::Correlations, Figure::Samples, Figure::Gate, Figure::MissingSymbols})
                for (const Output o : {Output::Text, Output::Json, Output::Csv}) m.run(g, s, f, o);
}

}  // namespace cxr::test::matrix
