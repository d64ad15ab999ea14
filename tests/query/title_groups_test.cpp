// Grouping buckets by title: rows per (session type, title), versions in
// numeric order, new / gone / delta against the selection's versions,
// sums and merges, the sample, ranks and the limit.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "query/title_groups.h"
#include "tree/crash_tree.h"

namespace {

using cxr::index::TitleRow;
using cxr::index::TopRow;
using cxr::index::TopTable;

TopRow bucket(uint16_t session, uint16_t major, uint16_t minor, uint32_t signature, const char *title, int64_t count,
              int64_t seen = 1000) {
    TopRow r;
    r.sessionType = session;
    r.major = major;
    r.minor = minor;
    r.signature = signature;
    if (title != nullptr) r.title = title;
    r.figures.count = count;
    r.figures.frames = 1;
    r.figures.firstSeen = seen;
    r.figures.lastSeen = seen;
    r.figures.sample = cxr::index::FramePlace{"first-" + std::to_string(signature), 0};
    r.latest = cxr::index::FramePlace{"latest-" + std::to_string(signature), 12};
    return r;
}

TopTable tableOf(std::vector<TopRow> rows) {
    TopTable t;
    for (const TopRow &r : rows) {
        t.totals.crashes += r.figures.count;
        t.totals.frames += r.figures.frames;
        ++t.totals.buckets;
    }
    t.rows = std::move(rows);
    return t;
}

const TitleRow &rowTitled(const cxr::index::TitleTable &t, const std::string &title, uint16_t session = 3) {
    for (const TitleRow &r : t.rows)
        if (r.title == title && r.sessionType == session) return r;
    throw std::runtime_error("no row titled " + title);
}

std::vector<std::string> signaturesOf(const TitleRow &r) {
    std::vector<std::string> out;
    for (const uint32_t s : r.signatures) out.push_back(cxr::tree::signatureText(s));
    return out;
}

std::vector<std::pair<std::string, int64_t>> versionsOf(const TitleRow &r) {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const auto &v : r.versions) out.emplace_back(cxr::tree::versionText(v.version), v.count);
    return out;
}

// Versions 1.9 and 1.10 of session 3: 1.10 is the newest.
//   Render: 1.9 (two signatures) and 1.10    -> one row, both versions
//   Physics: 1.9 only                        -> gone
//   Feature: 1.10 only                       -> new
TopTable twoVersions() {
    return tableOf({
        bucket(3, 1, 9, 0x11, "RenderFrame", 4, 100),
        bucket(3, 1, 9, 0x12, "RenderFrame", 2, 200),
        bucket(3, 1, 9, 0x13, "PhysicsStep", 14, 150),
        bucket(3, 1, 10, 0x21, "RenderFrame", 6, 300),
        bucket(3, 1, 10, 0x22, "NewFeature", 4, 400),
    });
}

TEST(TitleGroups, MergeBucketsAcrossVersionsAndSignatures) {
    const auto t = cxr::index::groupByTitle(twoVersions(), 0);
    ASSERT_EQ(t.rows.size(), 3u);
    const TitleRow &render = rowTitled(t, "RenderFrame");
    EXPECT_EQ(render.figures.count, 12);
    EXPECT_EQ(render.figures.frames, 3);
    EXPECT_EQ(signaturesOf(render), (std::vector<std::string>{"0000-0011", "0000-0012", "0000-0021"}));
    EXPECT_EQ(versionsOf(render), (std::vector<std::pair<std::string, int64_t>>{{"1.9", 6}, {"1.10", 6}}));
    EXPECT_EQ(cxr::tree::versionText(render.firstVersion()), "1.9");
    EXPECT_EQ(cxr::tree::versionText(render.lastVersion()), "1.10");
    EXPECT_EQ(render.figures.firstSeen, 100);
    EXPECT_EQ(render.figures.lastSeen, 300);
    EXPECT_DOUBLE_EQ(render.figures.share, 12.0 / 30.0);
    // The latest frame of the newest version.
    ASSERT_TRUE(render.figures.sample);
    EXPECT_EQ(render.figures.sample->file, "latest-33");
    EXPECT_EQ(render.figures.sample->offset, 12);
}

TEST(TitleGroups, NewGoneAndDeltaAgainstTheNewestVersion) {
    const auto t = cxr::index::groupByTitle(twoVersions(), 0);
    // 1.9 has 20 crashes, 1.10 has 10.
    const TitleRow &render = rowTitled(t, "RenderFrame");
    EXPECT_FALSE(render.isNew);
    EXPECT_FALSE(render.gone);
    ASSERT_TRUE(render.delta);
    EXPECT_NEAR(*render.delta, 60.0 - 30.0, 1e-9);

    const TitleRow &physics = rowTitled(t, "PhysicsStep");
    EXPECT_FALSE(physics.isNew);
    EXPECT_TRUE(physics.gone);
    ASSERT_TRUE(physics.delta);
    EXPECT_NEAR(*physics.delta, -70.0, 1e-9);

    const TitleRow &feature = rowTitled(t, "NewFeature");
    EXPECT_TRUE(feature.isNew);
    EXPECT_FALSE(feature.gone);
    ASSERT_TRUE(feature.delta);
    EXPECT_NEAR(*feature.delta, 40.0, 1e-9);
}

TEST(TitleGroups, DeltaIsNoneWithOneVersion) {
    const auto t = cxr::index::groupByTitle(tableOf({bucket(3, 2, 0, 1, "A", 3), bucket(3, 2, 0, 2, "B", 1)}), 0);
    ASSERT_EQ(t.rows.size(), 2u);
    for (const TitleRow &r : t.rows) {
        EXPECT_FALSE(r.delta) << r.title;
        EXPECT_TRUE(r.isNew) << r.title;  // first seen in the newest (only) version
        EXPECT_FALSE(r.gone) << r.title;
    }
}

TEST(TitleGroups, VersionsInNumericOrderAndTheNewestPerSessionType) {
    // Session 5's newest version is 2.0, whatever session 3 has.
    const auto t = cxr::index::groupByTitle(tableOf({
                                                bucket(3, 1, 10, 1, "A", 1),
                                                bucket(3, 1, 2, 2, "A", 1),
                                                bucket(3, 1, 9, 3, "A", 1),
                                                bucket(3, 10, 0, 4, "B", 1),
                                                bucket(5, 2, 0, 5, "A", 1),
                                            }),
                                            0);
    ASSERT_EQ(t.rows.size(), 3u);
    const TitleRow &a3 = rowTitled(t, "A", 3);
    EXPECT_EQ(versionsOf(a3), (std::vector<std::pair<std::string, int64_t>>{{"1.2", 1}, {"1.9", 1}, {"1.10", 1}}));
    EXPECT_TRUE(a3.gone);  // session 3's newest is 10.0
    const TitleRow &a5 = rowTitled(t, "A", 5);
    EXPECT_TRUE(a5.isNew);
    EXPECT_FALSE(a5.gone);
    EXPECT_EQ(signaturesOf(a5), (std::vector<std::string>{"0000-0005"}));
}

TEST(TitleGroups, SumsAndMergesBreakdowns) {
    TopRow a = bucket(3, 1, 0, 1, "T", 5, 10);
    a.figures.damaged = 1;
    a.figures.platforms = {{"1", 3}, {"2", 2}};
    a.figures.adapters = {{"Card A", 5}};
    a.figures.codes = {{"3221225477", 5}};
    a.figures.comments = {"first"};
    TopRow b = bucket(3, 1, 1, 2, "T", 7, 20);
    b.figures.damaged = 2;
    b.figures.platforms = {{"10", 1}, {"2", 6}};
    b.figures.adapters = {{"Card B", 4}, {"Card A", 3}};
    b.figures.codes = {{"2147483651", 7}};
    b.figures.comments = {"second", "third"};
    b.figures.code = 0x80000003u;
    b.figures.codeName = "Breakpoint";
    b.figures.stack = {{std::string("game.exe"), 0x1A2B3C4Du, 0x1850}};
    const auto t = cxr::index::groupByTitle(tableOf({b, a}), 0);
    ASSERT_EQ(t.rows.size(), 1u);
    const TitleRow &r = t.rows[0];
    EXPECT_EQ(r.figures.count, 12);
    EXPECT_EQ(r.figures.damaged, 3);
    auto pairs = [](const std::vector<cxr::index::NamedCount> &v) {
        std::vector<std::pair<std::string, int64_t>> out;
        for (const auto &c : v) out.emplace_back(c.name, c.count);
        return out;
    };
    EXPECT_EQ(pairs(r.figures.platforms),
              (std::vector<std::pair<std::string, int64_t>>{{"1", 3}, {"2", 8}, {"10", 1}}));
    EXPECT_EQ(pairs(r.figures.adapters), (std::vector<std::pair<std::string, int64_t>>{{"Card A", 8}, {"Card B", 4}}));
    EXPECT_EQ(pairs(r.figures.codes),
              (std::vector<std::pair<std::string, int64_t>>{{"2147483651", 7}, {"3221225477", 5}}));
    // Comments of the oldest bucket first.
    EXPECT_EQ(r.figures.comments, (std::vector<std::string>{"first", "second", "third"}));
    // Code, name and stack come with the sample, from the newest version.
    EXPECT_EQ(r.figures.code, 0x80000003u);
    EXPECT_EQ(r.figures.codeName, "Breakpoint");
    ASSERT_EQ(r.figures.stack.size(), 1u);
    EXPECT_EQ(r.figures.stack[0].offset, 0x1850u);
    EXPECT_EQ(r.figures.sample->file, "latest-2");
}

TEST(TitleGroups, RanksByCountThenTitleAndKeepsTheLimit) {
    const TopTable buckets = tableOf({
        bucket(3, 1, 0, 1, "b", 5), bucket(3, 1, 0, 2, "a", 5), bucket(3, 1, 0, 3, "c", 1), bucket(3, 1, 1, 4, "c", 9),
        bucket(3, 1, 0, 5, nullptr, 2),  // not titled yet: grouped by its top frame
    });
    const auto all = cxr::index::groupByTitle(buckets, 0);
    std::vector<std::string> order;
    for (const TitleRow &r : all.rows) order.push_back(std::to_string(r.rank) + " " + r.title);
    EXPECT_EQ(order, (std::vector<std::string>{"1 c", "2 a", "3 b", "4 (empty stack)"}));
    EXPECT_EQ(all.totals.crashes, 22);

    const auto two = cxr::index::groupByTitle(buckets, 2);
    ASSERT_EQ(two.rows.size(), 2u);
    EXPECT_EQ(two.rows[1].title, "a");
    EXPECT_EQ(two.totals.crashes, 22);  // totals of the selection, not of the rows shown

    // Rows left out (cxrtop --state) do not count against the limit, and
    // the ranks of the rest follow one another.
    const auto shown = cxr::index::groupByTitle(
        buckets, 2, nullptr, [](std::optional<uint16_t>, const std::string &title) { return title == "c"; });
    order.clear();
    for (const TitleRow &r : shown.rows) order.push_back(std::to_string(r.rank) + " " + r.title);
    EXPECT_EQ(order, (std::vector<std::string>{"1 a", "2 b"}));
    EXPECT_EQ(shown.totals.crashes, 22);
}

// Across session types, a title is one row: its crashes, versions and
// session types summed over them, and new, gone and delta against every
// session type's crashes per version; the limit counts merged rows and the
// table says how many rows the selection has.
TEST(TitleGroups, AcrossSessionTypesATitleIsOneRow) {
    const TopTable buckets = tableOf({
        bucket(3, 1, 9, 0x11, "Engine", 4),
        bucket(5, 1, 9, 0x12, "Engine", 5),
        bucket(7, 1, 10, 0x13, "Engine", 3),
        bucket(3, 1, 9, 0x14, "Menu", 6),
        bucket(5, 1, 10, 0x15, "Menu", 2),
        bucket(3, 1, 10, 0x16, "Lobby", 1),
    });
    const auto perSession = cxr::index::groupByTitle(buckets, 2);
    EXPECT_EQ(perSession.rows.size(), 2u);
    EXPECT_EQ(perSession.rowsInSelection, 6);
    EXPECT_FALSE(perSession.acrossSessions);
    EXPECT_EQ(perSession.rows[0].title, "Menu");  // 6 in session 3 beats Engine's 5 in session 5

    const auto merged = cxr::index::groupByTitle(buckets, 2, nullptr, nullptr, true);
    EXPECT_TRUE(merged.acrossSessions);
    EXPECT_EQ(merged.rowsInSelection, 3);
    ASSERT_EQ(merged.rows.size(), 2u);
    const TitleRow &engine = merged.rows[0];
    EXPECT_EQ(engine.title, "Engine");
    EXPECT_EQ(engine.rank, 1);
    EXPECT_EQ(engine.figures.count, 12);
    EXPECT_DOUBLE_EQ(engine.figures.share, 12.0 / 21.0);
    std::vector<std::pair<uint16_t, int64_t>> sessions;
    for (const auto &s : engine.sessionTypes) sessions.emplace_back(s.sessionType, s.count);
    EXPECT_EQ(sessions, (std::vector<std::pair<uint16_t, int64_t>>{{3, 4}, {5, 5}, {7, 3}}));
    EXPECT_EQ(versionsOf(engine), (std::vector<std::pair<std::string, int64_t>>{{"1.9", 9}, {"1.10", 3}}));
    EXPECT_EQ(signaturesOf(engine), (std::vector<std::string>{"0000-0011", "0000-0012", "0000-0013"}));
    // 1.9 has 15 crashes over every session type, 1.10 has 6.
    ASSERT_TRUE(engine.delta);
    EXPECT_NEAR(*engine.delta, 100.0 * (3.0 / 6.0 - 9.0 / 15.0), 1e-9);
    const TitleRow &menu = merged.rows[1];
    EXPECT_EQ(menu.title, "Menu");
    EXPECT_EQ(menu.figures.count, 8);
    EXPECT_FALSE(menu.isNew);
    EXPECT_FALSE(menu.gone);
    // Lobby is new in 1.10 across every session type, though session 5
    // had 1.10 too.
    const auto all = cxr::index::groupByTitle(buckets, 0, nullptr, nullptr, true);
    ASSERT_EQ(all.rows.size(), 3u);
    EXPECT_TRUE(all.rows[2].isNew);
    EXPECT_EQ(all.rowsInSelection, 3);
    // A merged row is left out by its title alone (no session type), and
    // the rows counted in the selection are the ones not left out.
    std::vector<std::optional<uint16_t>> asked;
    const auto hidden = cxr::index::groupByTitle(
        buckets, 0, nullptr,
        [&](std::optional<uint16_t> session, const std::string &title) {
            asked.push_back(session);
            return title == "Menu";
        },
        true);
    ASSERT_EQ(hidden.rows.size(), 2u);
    EXPECT_EQ(hidden.rows[1].title, "Lobby");
    EXPECT_EQ(hidden.rowsInSelection, 2);
    EXPECT_EQ(asked, (std::vector<std::optional<uint16_t>>(3, std::nullopt)));
}

}  // namespace
