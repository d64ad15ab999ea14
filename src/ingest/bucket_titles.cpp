// Making and storing the titles of the index's buckets.
#include "ingest/bucket_titles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "ingest/index_store.h"
#include "ingest/record_facts.h"
#include "text/utf8.h"
#include "title/title_digest.h"
#include "title/title_maker.h"

namespace cxr::index {
namespace {

const char *const kDigestKey = "title_digest";
const char *const kCatalogKey = "title_catalog";

// A stack as the index keeps it, as a record that symbolization and the
// title maker read: one module per distinct (name, checksum). Its arrays
// and texts are malloc memory, as in a decoded record, so that
// cxr_Destroy releases them with what symbolization adds.
class StackRecord {
public:
    explicit StackRecord(const std::vector<StackEntry> &stack) {
        try {
            fill(stack);
        } catch (...) {
            cxr_Destroy(&rec_);
            throw;
        }
    }
    ~StackRecord() { cxr_Destroy(&rec_); }
    StackRecord(const StackRecord &) = delete;
    StackRecord &operator=(const StackRecord &) = delete;

    cxr_t &record() { return rec_; }

private:
    void fill(const std::vector<StackEntry> &stack) {
        std::vector<std::pair<std::string, uint32_t>> modules;
        std::vector<cxr_stack_entry_t> entries;
        for (const StackEntry &e : stack) {
            uint32_t index = 0;
            if (e.module || e.crc) {
                const std::pair<std::string, uint32_t> key{e.module.value_or(""), e.crc.value_or(0)};
                std::size_t i = 0;
                while (i < modules.size() && modules[i] != key) ++i;
                if (i == modules.size()) modules.push_back(key);
                index = static_cast<uint32_t>(i + 1);
            }
            entries.push_back({index, e.offset});
        }
        if (!entries.empty()) {
            rec_.stk = static_cast<cxr_stack_entry_t *>(std::malloc(entries.size() * sizeof(cxr_stack_entry_t)));
            if (rec_.stk == nullptr) throw std::bad_alloc();
            std::copy(entries.begin(), entries.end(), rec_.stk);
            rec_.nstk = static_cast<uint32_t>(entries.size());
        }
        if (!modules.empty()) {
            rec_.mod = static_cast<cxr_modfile_t *>(std::calloc(modules.size(), sizeof(cxr_modfile_t)));
            if (rec_.mod == nullptr) throw std::bad_alloc();
            rec_.nmod = static_cast<uint32_t>(modules.size());
            for (std::size_t i = 0; i < modules.size(); ++i) {
                rec_.mod[i].crc = modules[i].second;
                if (!modules[i].first.empty() && (rec_.mod[i].name = strdup(modules[i].first.c_str())) == nullptr)
                    throw std::bad_alloc();
            }
        }
    }

    cxr_t rec_{};
};

std::string storedDigest(db::Database &db) {
    auto st = db.prepare("SELECT value FROM meta WHERE name = $1");
    st->with(kDigestKey);
    return st->step() ? st->text(0) : std::string();
}

struct BucketToTitle {
    BucketKey key;
    std::optional<int64_t> firstFile;  // the file of its first frame
};

}  // namespace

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
    summary.remade = storedDigest(db) != digest;

    // The buckets to title, each with the file that holds its first frame
    // (the earliest seen); read whole before any is written.
    std::vector<BucketToTitle> todo;
    {
        auto st = db.prepare(std::string(
            "SELECT b.session_type, b.major, b.minor, b.signature,"
            " (SELECT f.id FROM files f WHERE f.session_type = b.session_type AND f.major = b.major"
            " AND f.minor = b.minor AND f.signature = b.signature AND f.frames > 0"
            " ORDER BY f.first_seen, f.id LIMIT 1) FROM buckets b") +
                               (summary.remade ? "" : " WHERE b.title IS NULL") +
                               // One order for every writer, so that two indexers sharing a
                               // server lock the rows they update in the same order.
                               " ORDER BY b.session_type, b.major, b.minor, b.signature");
        while (st->step()) {
            BucketToTitle b;
            b.key = {static_cast<uint16_t>(st->int64(0)), static_cast<uint16_t>(st->int64(1)),
                     static_cast<uint16_t>(st->int64(2)), static_cast<uint32_t>(st->int64(3))};
            if (!st->isNull(4)) b.firstFile = st->int64(4);
            todo.push_back(b);
        }
    }
    auto stack = db.prepare("SELECT module, crc, entry_offset FROM file_stack WHERE file_id = $1 ORDER BY entry");
    auto update = db.prepare(
        "UPDATE buckets SET title = $1 WHERE session_type = $2 AND major = $3 AND minor = $4 AND signature = $5");
    for (const BucketToTitle &b : todo) {
        std::vector<StackEntry> entries;
        if (b.firstFile) {
            stack->with(*b.firstFile);
            while (stack->step()) {
                StackEntry e;
                if (!stack->isNull(0)) e.module = stack->text(0);
                if (!stack->isNull(1)) e.crc = static_cast<uint32_t>(stack->int64(1));
                e.offset = static_cast<uint32_t>(stack->int64(2));
                entries.push_back(std::move(e));
            }
            stack->reset();
        }
        StackRecord rec(entries);
        const std::string title =
            cxr::validUtf8(cxr::title::symbolizedTitle(rec.record(), sources.catalog, *sources.rules));
        update->with(title, b.key.session, b.key.major, b.key.minor, b.key.signature).run();
        ++summary.titled;
    }
    auto setMeta = db.prepare(
        "INSERT INTO meta (name, value) VALUES ($1, $2) ON CONFLICT (name) DO UPDATE SET value = excluded.value");
    setMeta->with(kDigestKey, digest).run();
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
