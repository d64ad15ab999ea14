// Every selection of the site's filters read at once: each view's sums
// and stuck files make the rows, totals and stuck files that reading the
// view's selection alone makes, for every session type and version, of
// every source and of one, on an index with a file stopped short.
#include "query/selection_views.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "db/open_database.h"
#include "query/title_table.h"
#include "support/index_tree.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cxr::index::TitleTable;
using cxr::index::TopSelection;
using cxr::tree::Version;

// What a view's table shows, as text.
std::vector<std::string> shown(const TitleTable &t) {
    std::vector<std::string> out{
        "crashes " + std::to_string(t.totals.crashes), "frames " + std::to_string(t.totals.frames),
        "buckets " + std::to_string(t.totals.buckets), "damaged " + std::to_string(t.totals.damaged),
        "rows " + std::to_string(t.rowsInSelection)};
    for (const auto &v : t.versions)
        out.push_back("version " + cxr::tree::versionText(v.version) + " " + std::to_string(v.count));
    for (const auto &s : t.stuck) out.push_back("stuck " + s.source + " " + s.path + " " + std::to_string(s.offset));
    for (const auto &r : t.rows) {
        std::string row = "row " + std::to_string(r.rank) + " " + std::to_string(r.sessionType) + " " + r.title + " " +
                          std::to_string(r.figures.count) + " " + std::to_string(r.figures.share) + " " +
                          std::to_string(r.figures.frames) + " " + r.figures.codeName;
        for (const auto &v : r.versions) row += " " + cxr::tree::versionText(v.version) + ":" + std::to_string(v.count);
        if (r.delta) row += " delta " + std::to_string(*r.delta);
        row += r.isNew ? " new" : "";
        row += r.gone ? " gone" : "";
        out.push_back(row);
    }
    return out;
}

TEST(SelectionViews, EachViewIsWhatItsOwnReadGives) {
    cxr::test::TempDir dir;
    const std::string crash = dir.file("crash"), index = dir.file("index.db");
    std::vector<cxr::examples::SampleFrame> frames;
    const std::vector<uint16_t> sessions{3, 4, 5};
    constexpr uint16_t kVersions = 5;
    for (uint16_t v = 0; v < kVersions; ++v)
        for (const uint16_t session : sessions) {
            if (session == 4 && v % 2 == 0) continue;
            auto build = cxr::examples::buildFrames(v + 1u, session, 1, v);
            build.push_back(build[(v * session) % build.size()]);
            frames.insert(frames.end(), build.begin(), build.end());
        }
    ASSERT_TRUE(cxr::examples::appendToTree(crash, frames));
    ASSERT_EQ(cxr::test::cxrindex(crash, {"--quiet", "--db", index}).status, 0);
    // A log of session type 5 stops short: a stuck file of its views alone.
    std::string stuckLog;
    for (const auto &e : fs::recursive_directory_iterator(crash))
        if (e.path().extension() == ".bin" && fs::relative(e.path(), crash).string().rfind("5/", 0) == 0)
            stuckLog = e.path().string();
    ASSERT_FALSE(stuckLog.empty());
    const std::string log = cxr::test::slurp(stuckLog);
    std::ofstream(stuckLog, std::ios::binary | std::ios::trunc) << log + std::string(12, 'x') + log;
    ASSERT_EQ(cxr::test::cxrindex(crash, {"--quiet", "--db", index}).status, 2);

    auto db = cxr::db::openDatabase(index, cxr::db::OpenMode::ReadOnly);
    ASSERT_TRUE(cxr::index::titlesComplete(*db));
    auto st = db->prepare("SELECT source FROM files LIMIT 1");
    ASSERT_TRUE(st->step());
    const std::string source = st->text(0);
    st->reset();

    size_t stuckViews = 0;
    for (const std::optional<std::string> &from : {std::optional<std::string>(), std::optional<std::string>(source)}) {
        TopSelection all;
        all.limit = 3;
        all.source = from;
        const cxr::index::SelectionViews views(*db, all);
        std::vector<std::optional<uint16_t>> sessionChoices{std::nullopt};
        sessionChoices.insert(sessionChoices.end(), sessions.begin(), sessions.end());
        std::vector<std::optional<Version>> versionChoices{std::nullopt};
        for (uint16_t v = 0; v < kVersions; ++v) versionChoices.push_back(Version{1, v});
        for (const auto &session : sessionChoices)
            for (const auto &version : versionChoices)
                for (const bool merged : {false, true}) {
                    TopSelection sel = all;
                    sel.session = session;
                    sel.version = version;
                    sel.acrossSessions = merged;
                    const std::string what = (from ? "one source" : "every source") + std::string(", session ") +
                                             (session ? std::to_string(*session) : "all") + ", version " +
                                             (version ? cxr::tree::versionText(*version) : "all") +
                                             (merged ? ", merged" : "");
                    const auto sums = views.sums(session, version);
                    if (sums.titles.empty()) continue;  // no crash: no view
                    const TitleTable alone = cxr::index::loadTitleTable(*db, sel, cxr::index::TitleDetail::Table);
                    const TitleTable once = cxr::index::loadTitleTableOf(*db, sel, sums, cxr::index::TitleDetail::Table,
                                                                         views.stuck(session, version));
                    EXPECT_EQ(shown(once), shown(alone)) << what;
                    stuckViews += !alone.stuck.empty();
                }
    }
    EXPECT_GT(stuckViews, 0u);  // the stuck file is in some views, and it is compared
}

}  // namespace
