// make_triage_index DB [BUCKETS] [RECORDS]: writes a crash index (SQLite)
// of BUCKETS buckets (default 100,000), one file each, in three session
// types and 30 versions, titled five buckets to a title (a title's
// buckets span session types and versions), about 20 crashes a bucket on
// a long tail, last seen over 365 days; and RECORDS triage records
// (default 0) on the titles, for the benchmark of triage
// (bench/triage_bench.sh): resolved in one session type (some seen again
// in the version fixed or later since, so regressed), ignored until a
// version, resolved in every session type, reopened with a note, in turn.
// The sums by title are made from the rows at the end, as the schema's
// upgrade makes them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "db/database.h"
#include "db/sqlite_database.h"
#include "ingest/schema.h"
#include "ingest/title_sums.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_triage_index DB [BUCKETS] [RECORDS]\n");
        return 1;
    }
    const int64_t buckets = argc > 2 ? std::stoll(argv[2]) : 100000;
    const int64_t records = argc > 3 ? std::stoll(argv[3]) : 0;
    const int64_t titles = (buckets + 4) / 5;
    if (buckets <= 0 || records < 0 || records > titles) {
        std::fprintf(stderr, "make_triage_index: bad arguments (at most one record per title)\n");
        return 1;
    }
    const int64_t lastSeen = 1797379200;  // 2026-12-16
    const int64_t days = 365;
    auto db = cxr::db::openSqlite(argv[1], cxr::db::OpenMode::Create);
    cxr::index::openSchema(*db, true);
    std::mt19937_64 random(20270103);
    std::uniform_real_distribution<double> chance(0, 1);

    cxr::db::Transaction tx(*db);
    auto bucket =
        db->prepare("INSERT INTO buckets (session_type, major, minor, signature, title) VALUES ($1, $2, $3, $4, $5)");
    auto file = db->prepare(
        "INSERT INTO files (source, path, session_type, major, minor, signature, device, inode, indexed_to,"
        " length_seen, frames, count, damaged, comments, code, first_offset, last_offset, first_seen, last_seen)"
        " VALUES ('bench', $1, $2, $3, $4, $5, 1, $6, 0, 0, $7, $7, 0, 0, 3221225477, 0, 0, $8, $9)");
    int64_t crashes = 0;
    for (int64_t r = 0; r < buckets; ++r) {
        const int64_t session = 1 + r % 3, major = 1 + (r / 3) % 10, minor = (r / 30) % 3;
        bucket->with(session, major, minor, r, "game.exe!Function" + std::to_string(r / 5)).run();
        // A long tail: the first buckets crash thousands of times.
        const int64_t count = 1 + static_cast<int64_t>(chance(random) * 38 * (1 + 20000.0 / (1000.0 + r)) / 2);
        const int64_t seen = lastSeen - static_cast<int64_t>(chance(random) * days) * 86400;
        file->with(std::to_string(r), session, major, minor, r, r, count, seen - 86400 * 30, seen).run();
        crashes += count;
    }
    // Records spread over the titles, decided half a year ago: a crash
    // seen since in the version named or later regresses or reopens it.
    auto record = db->prepare(
        "INSERT INTO triage (session_type, title, decision, fixed_major, fixed_minor, until_major, until_minor,"
        " bug, note, decided_at, changed_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $10)");
    const int64_t decided = lastSeen - 182 * 86400;
    for (int64_t i = 0; i < records; ++i) {
        const int64_t t = i * titles / std::max<int64_t>(records, 1);
        const std::string title = "game.exe!Function" + std::to_string(t);
        const int64_t major = 1 + (t * 7) % 10, minor = t % 3;
        const std::string bug = "https://bugs.example/" + std::to_string(t);
        const bool ignored = i % 4 == 1, reopened = i % 4 == 3;
        const char *decision = ignored ? "ignored" : reopened ? "open" : "resolved";
        auto &st = record->with(i % 4 == 2 ? int64_t{-1} : 1 + t % 3, title, decision, nullptr, nullptr, nullptr,
                                nullptr, bug, nullptr, decided);
        if (ignored) {
            st.bind(6, major);
            st.bind(7, minor);
        } else if (reopened) {
            st.bind(9, "a note");
        } else {
            st.bind(4, major);
            st.bind(5, minor);
        }
        st.run();
    }
    cxr::index::rebuildTitleSums(*db);
    tx.commit();
    std::printf("%lld buckets, %lld crashes, %lld triage records\n", static_cast<long long>(buckets),
                static_cast<long long>(crashes), static_cast<long long>(records));
    return 0;
}
