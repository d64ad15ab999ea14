// Making and storing the titles of the index's buckets.
#include "ingest/bucket_titles.h"

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cxr_cxx/stack_frame.h"
#include "cxr_cxx/symbolize.h"
#include "ingest/index_store.h"
#include "ingest/record_facts.h"
#include "ingest/schema.h"
#include "ingest/title_sums.h"
#include "text/utf8.h"
#include "title/title_digest.h"
#include "title/title_maker.h"

namespace cxr::index {
namespace {

const char *const kCatalogKey = "title_catalog";

std::string storedDigest(db::Database &db) {
    auto st = db.prepare("SELECT value FROM meta WHERE name = $1");
    st->with(kTitleDigestKey);
    return st->step() ? st->text(0) : std::string();
}

struct BucketToTitle {
    BucketKey key;
    std::optional<int64_t> firstFile;  // the file of its first frame
    std::optional<std::string> title;  // as it stands
};

}  // namespace

const char *const kTitleFileOfBucket =
    "SELECT t.id FROM files t WHERE t.session_type = b.session_type AND t.major = b.major"
    " AND t.minor = b.minor AND t.signature = b.signature AND t.frames > 0"
    " ORDER BY t.first_seen, t.id LIMIT 1";

TitleSummary titleBuckets(db::Database &db, const TitleSources &sources) {
    if (sources.rules == nullptr) throw std::invalid_argument("titleBuckets without rules");
    std::string digest;
    try {
        digest = cxr::title::titleDigest(*sources.rules, sources.catalogPath, sources.catalog);
    } catch (const std::runtime_error &e) {
        throw db::DbError(e.what());
    }
    TitleSummary summary;
    db::Transaction tx(db);
    // Titles change only under the lock of the sums by title, which follow
    // them (title_sums.h).
    lockTitleSums(db);
    summary.unsymbolized = sources.catalog == nullptr && titleCatalog(db).has_value();
    summary.remade = !summary.unsymbolized && storedDigest(db) != digest;
    // Buckets without a title, and (unless this run lacks the catalog)
    // those whose title was made without it.
    const char *const needed =
        summary.unsymbolized ? " WHERE b.title IS NULL" : " WHERE b.title IS NULL OR b.title_unsymbolized = 1";

    // The buckets to title, each with the file that holds its first frame
    // (the earliest seen); read whole before any is written.
    std::vector<BucketToTitle> todo;
    {
        auto st = db.prepare(std::string("SELECT b.session_type, b.major, b.minor, b.signature,"
                                         " (") +
                             kTitleFileOfBucket + "), b.title FROM buckets b" + (summary.remade ? "" : needed) +
                             // One order for every writer, so that two indexers sharing a
                             // server lock the rows they update in the same order.
                             " ORDER BY b.session_type, b.major, b.minor, b.signature");
        while (st->step()) {
            BucketToTitle b;
            b.key = {static_cast<uint16_t>(st->int64(0)), static_cast<uint16_t>(st->int64(1)),
                     static_cast<uint16_t>(st->int64(2)), static_cast<uint32_t>(st->int64(3))};
            if (!st->isNull(4)) b.firstFile = st->int64(4);
            if (!st->isNull(5)) b.title = st->text(5);
            todo.push_back(b);
        }
    }
    auto stack = db.prepare("SELECT module, crc, entry_offset FROM file_stack WHERE file_id = $1 ORDER BY entry");
    // What the catalog has a map for, kept for the modules of the stacks
    // titled with it: all of it again when every title is made again.
    std::set<uint32_t> mapped;
    if (sources.catalog != nullptr)
        for (uint32_t i = 0; i < sources.catalog->nmap; ++i) mapped.insert(sources.catalog->map[i].crc);
    if (summary.remade) db.exec("DELETE FROM title_maps");
    auto keepMap = db.prepare(
        "INSERT INTO title_maps (module, checksum, mapped) VALUES ($1, $2, $3)"
        " ON CONFLICT (module, checksum) DO UPDATE SET mapped = excluded.mapped");
    std::set<std::pair<std::string, uint32_t>> kept;
    auto update = db.prepare(
        "UPDATE buckets SET title = $1, title_unsymbolized = $2 WHERE session_type = $3 AND major = $4 AND minor = $5"
        " AND signature = $6");
    const int64_t mark = summary.unsymbolized ? 1 : 0;
    // When every title is made again the sums are made again from the
    // rows at the end; otherwise a bucket whose title changes moves from
    // its old title's sums to its new one's.
    std::optional<BucketShare> share;
    if (!summary.remade) share.emplace(db);
    for (const BucketToTitle &b : todo) {
        std::vector<cxr::StackFrame> entries;
        if (b.firstFile) {
            stack->with(*b.firstFile);
            while (stack->step()) {
                cxr::StackFrame e;
                if (!stack->isNull(0)) e.module = stack->text(0);
                if (!stack->isNull(1)) e.crc = static_cast<uint32_t>(stack->int64(1));
                e.offset = static_cast<uint32_t>(stack->int64(2));
                entries.push_back(std::move(e));
            }
            stack->reset();
        }
        if (sources.catalog != nullptr)
            for (const cxr::StackFrame &e : entries)
                if (e.crc && kept.insert({e.module.value_or(""), *e.crc}).second)
                    keepMap->with(e.module.value_or(""), int64_t{*e.crc}, int64_t{mapped.count(*e.crc) ? 1 : 0}).run();
        const std::vector<std::string> names = cxr::symbolize(sources.catalog, entries);
        const std::string title = cxr::validUtf8(cxr::title::frameTitle(entries, names, *sources.rules));
        const bool moves = share && b.title != title;
        if (moves && b.title) share->add(b.key, -1);
        update->with(title, mark, b.key.session, b.key.major, b.key.minor, b.key.signature).run();
        if (moves) share->add(b.key, 1);
        ++summary.titled;
    }
    if (summary.remade) rebuildTitleSums(db);
    if (summary.unsymbolized) {
        // The digest and catalog stay those of the symbolized titles.
        tx.commit();
        return summary;
    }
    auto setMeta = db.prepare(
        "INSERT INTO meta (name, value) VALUES ($1, $2) ON CONFLICT (name) DO UPDATE SET value = excluded.value");
    setMeta->with(kTitleDigestKey, digest).run();
    std::string catalog;
    if (!sources.catalogPath.empty()) {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(sources.catalogPath, ec);
        catalog = cxr::validUtf8(ec ? sources.catalogPath : absolute.lexically_normal().string());
    }
    setMeta->with(kCatalogKey, catalog).run();
    tx.commit();
    return summary;
}

std::optional<std::string> titleCatalog(db::Database &db) {
    auto st = db.prepare("SELECT value FROM meta WHERE name = $1");
    st->with(kCatalogKey);
    if (!st->step() || st->isNull(0)) return std::nullopt;
    std::string path = st->text(0);
    if (path.empty()) return std::nullopt;
    return path;
}

bool hasTitles(db::Database &db) {
    auto st = db.prepare("SELECT 1 FROM buckets WHERE title IS NOT NULL LIMIT 1");
    return st->step();
}

}  // namespace cxr::index
