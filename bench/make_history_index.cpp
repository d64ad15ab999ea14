// make_history_index DB [BUCKETS] [DAYS] [LAST_DAY]: writes a crash index
// (SQLite) of BUCKETS buckets (default 100,000), one file each, titled
// five buckets to a title, whose history spans DAYS days (default 365)
// ending with LAST_DAY (YYYY-MM-DD, default 2026-12-16), for the benchmark
// of windows of days (bench/history_bench.sh). The crashes follow a long
// tail: bucket r crashes on a day with a chance of about 1 / (1 + r / 500)
// (at least 2 %), a few to a few hundred times; every tenth title spikes
// on the last day. The sums by title are made from the rows at the end,
// as the schema's upgrade makes them.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "db/database.h"
#include "db/sqlite_database.h"
#include "ingest/schema.h"
#include "ingest/title_sums.h"
#include "text/time_parse.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_history_index DB [BUCKETS] [DAYS] [LAST_DAY]\n");
        return 1;
    }
    const int64_t buckets = argc > 2 ? std::stoll(argv[2]) : 100000;
    const int64_t days = argc > 3 ? std::stoll(argv[3]) : 365;
    const auto last = cxr::text::parseTime(argc > 4 ? argv[4] : "2026-12-16");
    if (!last || buckets <= 0 || days <= 0) {
        std::fprintf(stderr, "make_history_index: bad arguments\n");
        return 1;
    }
    const int64_t lastDay = cxr::text::dayOf(*last);
    auto db = cxr::db::openSqlite(argv[1], cxr::db::OpenMode::Create);
    cxr::index::openSchema(*db, true);
    std::mt19937_64 random(20261216);
    std::uniform_real_distribution<double> chance(0, 1);

    cxr::db::Transaction tx(*db);
    auto bucket =
        db->prepare("INSERT INTO buckets (session_type, major, minor, signature, title) VALUES (3, $1, 0, $2, $3)");
    auto file = db->prepare(
        "INSERT INTO files (source, path, session_type, major, minor, signature, device, inode, indexed_to,"
        " length_seen, frames, count, damaged, comments, code, first_offset, last_offset, first_seen, last_seen)"
        " VALUES ('bench', $1, 3, $2, 0, $3, 1, $4, 0, 0, $5, $6, 0, 0, 3221225477, 0, 0, $7, $8) RETURNING id");
    auto day = db->prepare("INSERT INTO file_days (file_id, day, crashes, frames) VALUES ($1, $2, $3, $4)");
    int64_t rows = 0;
    for (int64_t r = 0; r < buckets; ++r) {
        const int64_t major = 1 + r % 5;
        const std::string title = "game.exe!Function" + std::to_string(r / 5);
        bucket->with(major, r, title).run();
        // The bucket's days, then its file with their sums.
        const double p = std::max(0.02, 1.0 / (1.0 + static_cast<double>(r) / 500));
        std::vector<std::pair<int64_t, int64_t>> crashes;  // day, crashes
        int64_t count = 0;
        for (int64_t d = lastDay - days + 1; d <= lastDay; ++d) {
            const bool spike = d == lastDay && (r / 5) % 10 == 0;
            if (!spike && chance(random) >= p) continue;
            const int64_t n = (spike ? 50 : 1) + static_cast<int64_t>(chance(random) * (r < 1000 ? 300 : 5));
            crashes.push_back({d, n});
            count += n;
        }
        if (crashes.empty()) crashes.push_back({lastDay - days + 1, 1}), count = 1;
        const int64_t frames = static_cast<int64_t>(crashes.size());
        auto &f = file->with(std::to_string(r), major, r, r, frames, count, crashes.front().first * 86400,
                             crashes.back().first * 86400);
        f.step();
        const int64_t id = f.int64(0);
        f.reset();
        for (const auto &[d, n] : crashes) day->with(id, d, n, int64_t{1}).run();
        rows += frames;
    }
    cxr::index::rebuildTitleSums(*db);
    tx.commit();
    std::printf("%lld buckets, %lld bucket-days\n", static_cast<long long>(buckets), static_cast<long long>(rows));
    return 0;
}
