// The writes that change the sums by title of a crash index, one after the
// other on one index (an SQLite file or a PostgreSQL database), each
// followed by a check that the sums are exactly what the rows they sum
// give, recomputed here from the rows, and that the rows by title read
// from the sums are those read from every bucket.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "cxr/cxrlog.h"
#include "cxr_cxx/files.h"
#include "cxr_cxx/frame_reader.h"
#include "cxr_cxx/owned_record.h"
#include "db/open_database.h"
#include "ingest/index_store.h"
#include "ingest/record_facts.h"
#include "ingest/schema.h"
#include "query/title_table.h"
#include "support/index_tree.h"
#include "support/map_test_util.h"

namespace cxr::test {

// Every row of the sums by title and of the buckets per version, as text,
// sorted: as the index holds them, or recomputed from files, file_counts
// and buckets.
struct SumsText {
    std::vector<std::string> sums, counts, versions;
    bool operator==(const SumsText &) const = default;
};

inline void PrintTo(const SumsText &s, std::ostream *os) {
    for (const auto *part : {&s.sums, &s.counts, &s.versions}) {
        *os << "\n--";
        for (const std::string &line : *part) *os << "\n  " << line;
    }
}

inline std::string joined(std::initializer_list<std::string> fields) {
    std::string out;
    for (const std::string &f : fields) out += (out.empty() ? "" : "|") + f;
    return out;
}

inline SumsText storedSums(db::Database &db) {
    SumsText s;
    auto sums = db.prepare(
        "SELECT session_type, title, major, minor, source, buckets, files, crashes, frames, damaged, comments"
        " FROM title_sums");
    while (sums->step()) {
        std::vector<std::string> f;
        for (int c = 0; c < 11; ++c) f.push_back(c == 1 || c == 4 ? sums->text(c) : std::to_string(sums->int64(c)));
        s.sums.push_back(joined({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]}));
    }
    auto counts =
        db.prepare("SELECT session_type, title, major, minor, source, kind, name, count, frames FROM title_counts");
    while (counts->step())
        s.counts.push_back(joined({std::to_string(counts->int64(0)), counts->text(1), std::to_string(counts->int64(2)),
                                   std::to_string(counts->int64(3)), counts->text(4), counts->text(5), counts->text(6),
                                   std::to_string(counts->int64(7)), std::to_string(counts->int64(8))}));
    auto versions = db.prepare("SELECT session_type, major, minor, buckets FROM version_buckets");
    while (versions->step())
        s.versions.push_back(joined({std::to_string(versions->int64(0)), std::to_string(versions->int64(1)),
                                     std::to_string(versions->int64(2)), std::to_string(versions->int64(3))}));
    for (auto *part : {&s.sums, &s.counts, &s.versions}) std::sort(part->begin(), part->end());
    return s;
}

// The same sums added up here, row by row.
inline SumsText recomputedSums(db::Database &db) {
    using Key = std::tuple<int64_t, int64_t, int64_t, int64_t>;
    std::map<Key, std::string> titles;  // titled buckets
    auto buckets =
        db.prepare("SELECT session_type, major, minor, signature, title FROM buckets WHERE title IS NOT NULL");
    while (buckets->step())
        titles[{buckets->int64(0), buckets->int64(1), buckets->int64(2), buckets->int64(3)}] = buckets->text(4);

    struct Sum {
        std::map<Key, int> buckets;  // of the source
        int64_t files = 0, crashes = 0, frames = 0, damaged = 0, comments = 0;
    };
    using Group = std::tuple<int64_t, std::string, int64_t, int64_t, std::string>;  // session, title, version, source
    std::map<Group, Sum> sums;
    std::map<std::tuple<int64_t, int64_t, int64_t>, std::map<int64_t, int>> versions;  // -> signatures
    std::map<int64_t, Group> groupOfFile;
    auto files = db.prepare(
        "SELECT id, source, session_type, major, minor, signature, count, frames, damaged, comments FROM files");
    while (files->step()) {
        const Key k{files->int64(2), files->int64(3), files->int64(4), files->int64(5)};
        versions[{std::get<0>(k), std::get<1>(k), std::get<2>(k)}][std::get<3>(k)] = 1;
        const auto t = titles.find(k);
        if (t == titles.end()) continue;
        const Group g{std::get<0>(k), t->second, std::get<1>(k), std::get<2>(k), files->text(1)};
        groupOfFile[files->int64(0)] = g;
        Sum &s = sums[g];
        s.buckets[k] = 1;
        ++s.files;
        s.crashes += files->int64(6);
        s.frames += files->int64(7);
        s.damaged += files->int64(8);
        s.comments += files->int64(9);
    }
    std::map<std::tuple<Group, std::string, std::string>, std::pair<int64_t, int64_t>> counts;
    auto rows = db.prepare("SELECT file_id, kind, name, count, frames FROM file_counts");
    while (rows->step()) {
        const auto g = groupOfFile.find(rows->int64(0));
        if (g == groupOfFile.end()) continue;
        auto &c = counts[{g->second, rows->text(1), rows->text(2)}];
        c.first += rows->int64(3);
        c.second += rows->int64(4);
    }

    SumsText out;
    auto version = [](int64_t major, int64_t minor) { return std::to_string(major) + "|" + std::to_string(minor); };
    for (const auto &[g, s] : sums) {
        const auto &[session, title, major, minor, source] = g;
        out.sums.push_back(joined({std::to_string(session), title, version(major, minor), source,
                                   std::to_string(s.buckets.size()), std::to_string(s.files), std::to_string(s.crashes),
                                   std::to_string(s.frames), std::to_string(s.damaged), std::to_string(s.comments)}));
    }
    for (const auto &[key, c] : counts) {
        const auto &[g, kind, name] = key;
        const auto &[session, title, major, minor, source] = g;
        out.counts.push_back(joined({std::to_string(session), title, version(major, minor), source, kind, name,
                                     std::to_string(c.first), std::to_string(c.second)}));
    }
    for (const auto &[v, signatures] : versions)
        out.versions.push_back(joined({std::to_string(std::get<0>(v)), version(std::get<1>(v), std::get<2>(v)),
                                       std::to_string(signatures.size())}));
    for (auto *part : {&out.sums, &out.counts, &out.versions}) std::sort(part->begin(), part->end());
    return out;
}

// A title table as text: every member of every row.
inline std::string describe(const index::TitleTable &t) {
    std::ostringstream os;
    os << t.totals.crashes << " " << t.totals.frames << " " << t.totals.buckets << " " << t.totals.damaged << "\n";
    os << "rows " << t.rows.size() << " of " << t.rowsInSelection << (t.acrossSessions ? " merged" : "") << "\n";
    for (const auto &v : t.versions)
        os << "version " << v.version.major << "." << v.version.minor << " " << v.count << "\n";
    for (const auto &r : t.rows) {
        const index::Figures &f = r.figures;
        os << r.rank << " " << r.sessionType << " " << r.title << " new " << r.isNew << " gone " << r.gone << " delta "
           << (r.delta ? std::to_string(*r.delta) : "-") << " count " << f.count << " frames " << f.frames
           << " damaged " << f.damaged << " share " << f.share << " code " << f.code << " " << f.codeName << " seen "
           << f.firstSeen.value_or(-1) << "-" << f.lastSeen.value_or(-1) << "\n  signatures";
        for (uint32_t s : r.signatures) os << " " << s;
        os << "\n  session types";
        for (const auto &s : r.sessionTypes) os << " " << s.sessionType << ":" << s.count;
        os << "\n  versions";
        for (const auto &v : r.versions) os << " " << v.version.major << "." << v.version.minor << ":" << v.count;
        for (const auto *list : {&f.codes, &f.platforms, &f.languages, &f.adapters, &f.systems}) {
            os << "\n  counts";
            for (const auto &c : *list) os << " " << c.name << ":" << c.count;
        }
        os << "\n  comments";
        for (const auto &c : f.comments) os << " [" << c << "]";
        os << "\n  sample " << (f.sample ? f.sample->file + "@" + std::to_string(f.sample->offset) : "-")
           << "\n  stack";
        for (const auto &e : f.stack) os << " " << e.module.value_or("-") << "@" << e.offset;
        os << "\n  samples";
        for (const auto &p : f.samples)
            os << " " << p.major << "." << p.minor << ":" << p.place.file << "@" << p.place.offset;
        os << "\n";
    }
    for (const auto &s : t.stuck) os << "stuck " << s.source << " " << s.path << " " << s.offset << "\n";
    return os.str();
}

// The module rows of file_counts as the index holds them ("file id|module|
// crashes|frames"), or counted here from the logs, each file read from its
// start to where its indexing got (its tree: treeOf its source). A file
// still waiting for its module rows (module_gaps) is in neither.
inline std::vector<std::string> storedModules(db::Database &db) {
    std::vector<std::string> out;
    auto st = db.prepare(
        "SELECT c.file_id, c.name, c.count, c.frames FROM file_counts c WHERE c.kind = $1"
        " AND c.file_id NOT IN (SELECT file_id FROM module_gaps)");
    st->with(index::kCountModule);
    while (st->step())
        out.push_back(joined(
            {std::to_string(st->int64(0)), st->text(1), std::to_string(st->int64(2)), std::to_string(st->int64(3))}));
    st->reset();
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<std::string> countedModules(db::Database &db,
                                               const std::function<std::string(const std::string &)> &treeOf) {
    std::vector<std::string> out;
    auto st =
        db.prepare("SELECT id, source, path, indexed_to FROM files WHERE id NOT IN (SELECT file_id FROM module_gaps)");
    while (st->step()) {
        const std::string path = treeOf(st->text(1)) + "/" + st->text(2);
        std::string why;
        const int fd = cxr::openRegularFile(path, why);
        EXPECT_GE(fd, 0) << path << ": " << why;
        if (fd < 0) continue;
        std::map<std::string, std::pair<int64_t, int64_t>> counts;
        cxr::FrameReader reader = cxr::FrameReader::ofFile(fd, 0, st->int64(3));
        cxr::Frame frame;
        while (reader.next(frame) == cxr::Step::Frame) {
            const cxr::OwnedRecord rec(frame.buf);
            if (!rec.decoded()) continue;
            for (const std::string &m : index::recordFacts(rec.cxr).modules) {
                counts[m].first += frame.ninst;
                ++counts[m].second;
            }
        }
        close(fd);
        for (const auto &[m, n] : counts)
            out.push_back(joined({std::to_string(st->int64(0)), m, std::to_string(n.first), std::to_string(n.second)}));
    }
    st->reset();
    std::sort(out.begin(), out.end());
    return out;
}

// Runs the writes on the index `spec` and checks after each.
class SumsScenarios {
public:
    SumsScenarios(std::string spec, TempDir &dir) : spec_(std::move(spec)), dir_(dir) {}

    void run() {
        const std::string rules = dir_.file("my.rules");
        struct Step {
            const char *what;
            std::function<void()> write;
        };
        const std::vector<Step> steps = {
            {"first run", [&] { grow(crash_, 6, 1), index(crash_); }},
            {"frames appended to every log", [&] { grow(crash_, 6, 1), index(crash_); }},
            {"a log replaced and another cut short",
             [&] {
                 const auto logs = logsOf(crash_);
                 std::filesystem::copy_file(logs[0], dir_.file("copy"));
                 std::filesystem::remove(logs[0]);
                 std::filesystem::copy_file(dir_.file("copy"), logs[0]);
                 std::filesystem::resize_file(logs[1], std::filesystem::file_size(logs[1]) / 2);
                 index(crash_);
             }},
            {"frames that do not decode, and a frame of no crashes",
             [&] {
                 const auto logs = logsOf(crash_);
                 append(logs[2], std::string{'\x16', '\x23', 0, 0, 1, 0, 0, 0, 4, 0, 0, 0} + "\xEE\xEE\xEE\xEE");
                 auto frames = manyBuilds(1, 3);
                 frames[0].ninst = 0;
                 ASSERT_TRUE(cxr::examples::appendToTree(crash_, frames));
                 index(crash_);
             }},
            {"a new log of a bucket another tree already has, under a source of its own",
             [&] {
                 grow(other_, 4, 4), index(other_, {"--source", "other"});
             }},
            {"new builds in both trees",
             [&] {
                 grow(crash_, 3, 20), grow(other_, 3, 21), index(crash_), index(other_, {"--source", "other"});
             }},
            {"every title made again under other rules",
             [&] {
                 cxr::test::writeFile(rules, "skip game[.]exe@0x1850\nprefix game[.]exe@0x2480\n");
                 index(crash_, {"--rules", rules});
             }},
            {"back to the default rules", [&] { index(crash_); }},
            {"two files of a source removed by id",
             [&] {
                 auto db = open();
                 std::vector<int64_t> ids;
                 auto st = db->prepare("SELECT id FROM files WHERE source = 'other' ORDER BY path");
                 while (st->step() && ids.size() < 2) ids.push_back(st->int64(0));
                 st->reset();
                 // As an indexing run removes files: through its store.
                 index::IndexStore store(*db, "other");
                 store.loadFiles();
                 db::Transaction tx(*db);
                 const auto removed = store.removeFiles(ids);
                 tx.commit();
                 EXPECT_EQ(removed.files, 2);
             }},
            {"a source dropped",
             [&] {
                 manage({"--drop-source", "other"});
             }},
            {"an index of schema version 2 brought up to date",
             [&] {
                 {
                     auto db = open();
                     for (const char *sql :
                          {"DROP TABLE title_sums", "DROP TABLE title_counts", "DROP TABLE version_buckets",
                           "DROP INDEX buckets_title", "DROP INDEX buckets_untitled",
                           "ALTER TABLE file_counts DROP COLUMN frames",
                           "UPDATE meta SET value = '2' WHERE name = 'schema_version'"})
                         db->exec(sql);
                 }
                 grow(crash_, 2, 40);
                 index(crash_);
             }},
            {"an index of schema version 3 brought up to date, its module rows read again",
             [&] {
                 {
                     auto db = open();
                     for (const char *sql : {"DELETE FROM file_counts WHERE kind = 'module'",
                                             "DELETE FROM title_counts WHERE kind = 'module'", "DROP TABLE module_gaps",
                                             "UPDATE meta SET value = '3' WHERE name = 'schema_version'"})
                         db->exec(sql);
                 }
                 grow(crash_, 2, 50);
                 index(crash_);
                 // Every file of the tree has its module rows again.
                 auto db = open();
                 auto st = db->prepare("SELECT COUNT(*) FROM module_gaps");
                 ASSERT_TRUE(st->step());
                 EXPECT_EQ(st->int64(0), 0);
                 st->reset();
             }},
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(step.what);
            step.write();
            if (::testing::Test::HasFatalFailure()) return;
            check();
        }
    }

private:
    std::unique_ptr<db::Database> open() { return db::openDatabase(spec_, db::OpenMode::Existing); }

    void grow(const std::string &tree, uint32_t builds, uint32_t first) {
        ASSERT_TRUE(cxr::examples::appendToTree(tree, manyBuilds(builds, first)));
    }
    void index(const std::string &tree, std::vector<std::string> more = {}) {
        more.insert(more.end(), {"--quiet", "--db", spec_});
        const Outcome o = cxrindex(tree, more);
        ASSERT_TRUE(o.status == 0 || o.status == 2) << o.err;
    }
    void manage(std::vector<std::string> args) {
        args.insert(args.begin(), CXRINDEX_BIN);
        args.insert(args.end(), {"--db", spec_});
        const Outcome o = runProgram(args);
        ASSERT_EQ(o.status, 0) << o.err;
    }
    static std::vector<std::string> logsOf(const std::string &tree) {
        std::vector<std::string> logs;
        for (const auto &e : std::filesystem::recursive_directory_iterator(tree))
            if (e.path().extension() == ".bin") logs.push_back(e.path().string());
        std::sort(logs.begin(), logs.end());
        return logs;
    }
    static void append(const std::string &path, const std::string &bytes) {
        std::FILE *fp = std::fopen(path.c_str(), "ab");
        ASSERT_NE(fp, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), fp);
        std::fclose(fp);
    }

    void check() {
        auto db = open();
        EXPECT_EQ(storedSums(*db), recomputedSums(*db));
        const std::vector<std::string> modules = storedModules(*db);
        EXPECT_FALSE(modules.empty());
        EXPECT_EQ(modules,
                  countedModules(*db, [&](const std::string &source) { return source == "other" ? other_ : crash_; }));
        // The rows by title from the sums, as they are from every bucket,
        // for several selections and limits.
        std::vector<index::TopSelection> selections(7);
        selections[1].limit = 0;
        selections[2].session = 4;
        selections[2].limit = 3;
        selections[3].source = "other";
        selections[3].version = tree::Version{1, 2};
        // Rows merged over session types.
        for (std::size_t i = 4; i < 7; ++i) selections[i].acrossSessions = true;
        selections[4].limit = 0;
        selections[5].limit = 2;
        selections[6].source = "other";
        selections[6].version = tree::Version{1, 2};
        for (const index::TopSelection &sel : selections) {
            const std::string want = describe(index::loadTitleTableFromBuckets(*db, sel));
            EXPECT_EQ(describe(index::loadTitleTable(*db, sel)), want);
            // The table reads less, the same where it reads.
            const index::TitleTable table = index::loadTitleTable(*db, sel, index::TitleDetail::Table);
            const index::TitleTable full = index::loadTitleTable(*db, sel);
            ASSERT_EQ(table.rows.size(), full.rows.size());
            for (std::size_t i = 0; i < full.rows.size(); ++i) {
                EXPECT_EQ(table.rows[i].title, full.rows[i].title);
                EXPECT_EQ(table.rows[i].figures.count, full.rows[i].figures.count);
                EXPECT_EQ(table.rows[i].figures.codeName, full.rows[i].figures.codeName);
                EXPECT_EQ(table.rows[i].delta, full.rows[i].delta);
            }
        }
    }

    std::string spec_;
    TempDir &dir_;
    std::string crash_ = dir_.file("crash"), other_ = dir_.file("other");
};

}  // namespace cxr::test
