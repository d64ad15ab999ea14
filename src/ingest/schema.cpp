#include "ingest/schema.h"

#include <algorithm>
#include <optional>
#include <string>

#include "ingest/index_checks.h"
#include "ingest/title_sums.h"

namespace cxr::index {
namespace {

const char *const kSchemaVersionKey = "schema_version";

const char *const kCreateSources =
    "CREATE TABLE sources (name TEXT PRIMARY KEY, tree_id TEXT, path TEXT, host TEXT, last_run BIGINT)";

// file_counts of schema version 3, under a name of its own (the upgrade
// makes it beside the old table).
std::string createFileCounts(const char *name) {
    return std::string("CREATE TABLE ") + name +
           " (file_id BIGINT NOT NULL REFERENCES files, kind TEXT NOT NULL,"
           " name TEXT NOT NULL, count BIGINT NOT NULL, frames BIGINT NOT NULL, PRIMARY KEY (file_id, kind, name))";
}

// The sums by title (title_sums.h) and the indexes their readers use: a
// title's buckets, and the buckets without a title.
const char *const kCreateTitleSums[] = {
    ("CREATE TABLE title_sums (session_type BIGINT NOT NULL, title TEXT NOT NULL, major BIGINT NOT NULL,"
     " minor BIGINT NOT NULL, source TEXT NOT NULL, buckets BIGINT NOT NULL, files BIGINT NOT NULL,"
     " crashes BIGINT NOT NULL, frames BIGINT NOT NULL, damaged BIGINT NOT NULL, comments BIGINT NOT NULL,"
     " PRIMARY KEY (session_type, title, major, minor, source))"),
    ("CREATE TABLE title_counts (session_type BIGINT NOT NULL, title TEXT NOT NULL, major BIGINT NOT NULL,"
     " minor BIGINT NOT NULL, source TEXT NOT NULL, kind TEXT NOT NULL, name TEXT NOT NULL,"
     " count BIGINT NOT NULL, frames BIGINT NOT NULL,"
     " PRIMARY KEY (session_type, title, major, minor, source, kind, name))"),
    ("CREATE TABLE version_buckets (session_type BIGINT NOT NULL, major BIGINT NOT NULL, minor BIGINT NOT NULL,"
     " buckets BIGINT NOT NULL, PRIMARY KEY (session_type, major, minor))"),
    "CREATE INDEX IF NOT EXISTS buckets_title ON buckets (session_type, title, major, minor, signature)",
    "CREATE INDEX IF NOT EXISTS buckets_untitled ON buckets (session_type) WHERE title IS NULL",
};

// The triage records (triage/triage_store.h), kept by title and not by
// file or bucket, so that reindexing, retitling and dropping a source
// leave them as they are. Made only where missing: an upgrade never loses
// a record.
const char *const kCreateTriageTables[] = {
    ("CREATE TABLE IF NOT EXISTS triage (session_type BIGINT NOT NULL, title TEXT NOT NULL, decision TEXT NOT NULL,"
     " fixed_major BIGINT, fixed_minor BIGINT, until_major BIGINT, until_minor BIGINT, bug TEXT, note TEXT,"
     " decided_at BIGINT NOT NULL, changed_at BIGINT NOT NULL, PRIMARY KEY (session_type, title))"),
    ("CREATE TABLE IF NOT EXISTS triage_history (session_type BIGINT NOT NULL, title TEXT NOT NULL,"
     " seq BIGINT NOT NULL, at BIGINT NOT NULL, unix_user TEXT NOT NULL, action TEXT NOT NULL, PRIMARY KEY "
     "(session_type, title, seq))"),
};

// The files whose module rows are missing (schema.h).
const char *const kCreateModuleTables[] = {
    "CREATE TABLE module_gaps (file_id BIGINT PRIMARY KEY REFERENCES files)",
};

// The history of crashes over time: per file and UTC day (day number from
// 1970-01-01) the crashes and frames that file's frames first seen that day
// add. The index on day holds every column, so that a window of days is
// read from it alone.
const char *const kCreateHistoryIndex = "CREATE INDEX file_days_sums ON file_days (day, file_id, crashes, frames)";
const char *const kCreateHistoryTables[] = {
    ("CREATE TABLE file_days (file_id BIGINT NOT NULL REFERENCES files, day BIGINT NOT NULL,"
     " crashes BIGINT NOT NULL, frames BIGINT NOT NULL, PRIMARY KEY (file_id, day))"),
    kCreateHistoryIndex,
};

// The tails of the files' indexed frames (file_tail.h), and when each
// file was last seen to change.
const char *const kCreateTailTables[] = {
    ("CREATE TABLE file_tails (file_id BIGINT PRIMARY KEY REFERENCES files, tail_offset BIGINT,"
     " tail_digest BIGINT, changed_ns BIGINT)"),
};

// How much each version was played (usage/usage_store.h): per session
// type, version and UTC day, the sessions and, when known, the users and
// minutes of play, and when the row was imported. Made only where missing:
// an upgrade never loses a row.
const char *const kCreateUsageTables[] = {
    ("CREATE TABLE IF NOT EXISTS usage_days (session_type BIGINT NOT NULL, major BIGINT NOT NULL,"
     " minor BIGINT NOT NULL, day BIGINT NOT NULL, sessions BIGINT NOT NULL, users BIGINT, minutes BIGINT,"
     " imported_at BIGINT NOT NULL, PRIMARY KEY (session_type, major, minor, day))"),
    "CREATE INDEX IF NOT EXISTS usage_days_day ON usage_days (day)",
};

// The schema version when it is a whole number (digits only); none
// otherwise. Past the range of an int it is some large version.
std::optional<long long> versionNumber(const std::string &text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
    return digits.size() > 9 ? 999999999LL : std::stoll(digits);
}

void setVersion(db::Database &db, int version) {
    db.prepare("UPDATE meta SET value = $1 WHERE name = $2")->with(std::to_string(version), kSchemaVersionKey).run();
}

// Whether the schema version is still that one, read again inside the
// upgrade's transaction: another writer may have done the upgrade first.
bool stillVersion(db::Database &db, long long version) {
    auto st = db.prepare("SELECT value FROM meta WHERE name = $1");
    st->with(kSchemaVersionKey);
    const bool same = st->step() && versionNumber(st->text(0)) == version;
    st->reset();
    return same;
}

// Schema version 1 lacked where a file's indexing stopped, the table of
// sources and the mark of titles made without the index's catalog: all are
// added, in one transaction, and the sources that files
// name are listed. Another writer may have done it first: the version is
// read again inside the transaction.
void upgradeFrom1(db::Database &db) {
    db::Transaction tx(db);
    if (!stillVersion(db, 1)) return;
    db.exec("ALTER TABLE files ADD COLUMN stop_offset BIGINT");
    db.exec("ALTER TABLE files ADD COLUMN stop_reason TEXT");
    db.exec("ALTER TABLE buckets ADD COLUMN title_unsymbolized BIGINT");
    db.exec(kCreateSources);
    db.exec("INSERT INTO sources (name) SELECT DISTINCT source FROM files");
    setVersion(db, 2);
    tx.commit();
}

// Schema version 2 lacked the sums by title and the frames of a file's
// counts: file_counts is copied into a table with its frames (1 a row:
// what a frame adds to a row before is not known, and the sums only need
// every row to count), and the sums are made from the rows, in one
// transaction. Tables of the sums already there (an index that an earlier
// version was run on after this one) are made again.
void upgradeFrom2(db::Database &db) {
    db::Transaction tx(db);
    if (!stillVersion(db, 2)) return;
    lockTitleSums(db);
    db.exec(createFileCounts("file_counts_v3"));
    db.exec(
        "INSERT INTO file_counts_v3 (file_id, kind, name, count, frames)"
        " SELECT file_id, kind, name, count, 1 FROM file_counts");
    db.exec("DROP TABLE file_counts");
    db.exec("ALTER TABLE file_counts_v3 RENAME TO file_counts");
    for (const char *table : {"title_sums", "title_counts", "version_buckets"})
        db.exec(std::string("DROP TABLE IF EXISTS ") + table);
    for (const char *text : kCreateTitleSums) db.exec(text);
    rebuildTitleSums(db);
    setVersion(db, 3);
    tx.commit();
}

// Schema version 3 lacked what version 4 adds, each group in a block of its
// own, all in one transaction; another writer may have done it first.
void upgradeFrom3(db::Database &db) {
    db::Transaction tx(db);
    if (!stillVersion(db, 3)) return;
    // The triage records: none before this version.
    for (const char *text : kCreateTriageTables) db.exec(text);

    // Module counts: the logs cannot be read here, so every file is listed
    // as one whose module rows are missing; cxrindex reads them again.
    // Module rows and tables of an index that a later version was run on
    // before this one would count twice: they go first.
    lockTitleSums(db);
    db.exec("DROP TABLE IF EXISTS module_gaps");
    for (const char *table : {"file_counts", "title_counts"})
        db.prepare(std::string("DELETE FROM ") + table + " WHERE kind = $1")->with(kCountModule).run();
    for (const char *text : kCreateModuleTables) db.exec(text);
    db.exec("INSERT INTO module_gaps (file_id) SELECT id FROM files");

    // The history of crashes over time: the runs before it kept only a
    // file's first and last time seen, so each file's crashes and frames
    // go to the day it was last seen, when all of them had been. A table
    // already there (an index that an earlier version was run on after
    // this one) is made again.
    db.exec("DROP TABLE IF EXISTS file_days");
    for (const char *text : kCreateHistoryTables) db.exec(text);
    db.exec(
        "INSERT INTO file_days (file_id, day, crashes, frames) SELECT id, last_seen / 86400, count, frames"
        " FROM files WHERE frames > 0 AND last_seen IS NOT NULL AND last_seen >= 0");
    setVersion(db, 4);
    tx.commit();
}

// Schema version 4 lacked the files' tails: the table is made empty, so
// the next run reads every file again from its start (its counts
// replaced, its history kept), which also mends an index that kept an
// offset inside frames its tree no longer holds. A table already there
// (an index that an earlier version was run on after this one) is made
// again.
void upgradeFrom4(db::Database &db) {
    db::Transaction tx(db);
    if (!stillVersion(db, 4)) return;
    db.exec("DROP TABLE IF EXISTS file_tails");
    for (const char *text : kCreateTailTables) db.exec(text);
    setVersion(db, 5);
    tx.commit();
}

// Schema version 5 lacked the usage table: it is added, in a transaction
// of its own; another writer may have done it first.
void upgradeFrom5(db::Database &db) {
    db::Transaction tx(db);
    if (!stillVersion(db, 5)) return;
    for (const char *text : kCreateUsageTables) db.exec(text);
    setVersion(db, 6);
    tx.commit();
}

// Schema version 6 indexed the history by day without its crashes and
// frames, so a window read every row of its days from the table as well:
// the index is made again with them, in one transaction. An index already
// there (an index that an earlier version was run on after this one) is
// made again.
void upgradeFrom6(db::Database &db) {
    db::Transaction tx(db);
    if (!stillVersion(db, 6)) return;
    db.exec("DROP INDEX IF EXISTS file_days_day");
    db.exec("DROP INDEX IF EXISTS file_days_sums");
    db.exec(kCreateHistoryIndex);
    setVersion(db, 7);
    tx.commit();
}

// The index's own order of commits (schema.h): the counter, the order of
// the commit that last saw crashes of each file, and the order a triage
// decision was taken at. Files and records from before have none: they
// are weighed by their times. Columns already there (an index that a
// later version was run on before) are kept.
const char *const kCommitOrderColumns[][2] = {
    {"files", "seen_order"},
    {"triage", "decided_order"},
};

bool hasColumn(db::Database &db, const char *table, const char *column) {
    auto st = db.prepare(db.kind() == db::DbKind::LocalFile
                             ? "SELECT COUNT(*) FROM pragma_table_info($1) WHERE name = $2"
                             : "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = current_schema()"
                               " AND table_name = $1 AND column_name = $2");
    st->with(table, column);
    return st->step() && st->int64(0) > 0;
}

void addCommitOrder(db::Database &db) {
    for (const auto &[table, column] : kCommitOrderColumns)
        if (!hasColumn(db, table, column))
            db.exec(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " BIGINT");
    db.prepare("INSERT INTO meta (name, value) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING")
        ->with(kCommitOrderKey, "0")
        .run();
}

// Schema version 7 lacked the order of commits.
void upgradeFrom7(db::Database &db) {
    db::Transaction tx(db);
    if (!stillVersion(db, 7)) return;
    addCommitOrder(db);
    setVersion(db, 8);
    tx.commit();
}

// What the catalog the titles were made with had a map for (schema.h).
const char *const kCreateTitleMaps =
    "CREATE TABLE IF NOT EXISTS title_maps (module TEXT NOT NULL, checksum BIGINT NOT NULL, mapped BIGINT NOT NULL,"
    " PRIMARY KEY (module, checksum))";

// Schema version 8 lacked what the titles' catalog had a map for: the
// table is made empty, and the titles' digest is forgotten, so that the
// next run makes every title again and fills it.
void upgradeFrom8(db::Database &db) {
    db::Transaction tx(db);
    if (!stillVersion(db, 8)) return;
    db.exec(kCreateTitleMaps);
    db.prepare("DELETE FROM meta WHERE name = $1")->with(kTitleDigestKey).run();
    setVersion(db, 9);
    tx.commit();
}

void createSchema(db::Database &db) {
    const std::string key(db.generatedKey());
    db::Transaction tx(db);
    db.exec("CREATE TABLE meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)");
    db.exec(
        "CREATE TABLE buckets (session_type BIGINT NOT NULL, major BIGINT NOT NULL, minor BIGINT NOT NULL,"
        " signature BIGINT NOT NULL, title TEXT, title_unsymbolized BIGINT,"
        " PRIMARY KEY (session_type, major, minor, signature))");
    db.exec("CREATE TABLE files (id " + key +
            ", source TEXT NOT NULL, path TEXT NOT NULL,"
            " session_type BIGINT NOT NULL, major BIGINT NOT NULL, minor BIGINT NOT NULL,"
            " signature BIGINT NOT NULL, device BIGINT NOT NULL, inode BIGINT NOT NULL,"
            " indexed_to BIGINT NOT NULL, length_seen BIGINT NOT NULL, frames BIGINT NOT NULL,"
            " count BIGINT NOT NULL, damaged BIGINT NOT NULL, comments BIGINT NOT NULL, code BIGINT,"
            " first_offset BIGINT, last_offset BIGINT, first_seen BIGINT, last_seen BIGINT,"
            " stop_offset BIGINT, stop_reason TEXT,"
            " UNIQUE (source, path), FOREIGN KEY (session_type, major, minor, signature) REFERENCES buckets)");
    db.exec("CREATE INDEX files_bucket ON files (session_type, major, minor, signature)");
    db.exec(createFileCounts("file_counts"));
    db.exec(
        "CREATE TABLE file_comments (file_id BIGINT NOT NULL REFERENCES files, frame_offset BIGINT NOT NULL,"
        " item BIGINT NOT NULL, comment_text TEXT NOT NULL, PRIMARY KEY (file_id, frame_offset, item))");
    db.exec(
        "CREATE TABLE file_stack (file_id BIGINT NOT NULL REFERENCES files, entry BIGINT NOT NULL,"
        " module TEXT, crc BIGINT, entry_offset BIGINT NOT NULL, PRIMARY KEY (file_id, entry))");
    db.exec(kCreateSources);
    for (const char *text : kCreateTitleSums) db.exec(text);
    for (const char *text : kCreateTriageTables) db.exec(text);
    for (const char *text : kCreateModuleTables) db.exec(text);
    for (const char *text : kCreateHistoryTables) db.exec(text);
    for (const char *text : kCreateTailTables) db.exec(text);
    for (const char *text : kCreateUsageTables) db.exec(text);
    addCommitOrder(db);
    db.exec(kCreateTitleMaps);
    db.prepare("INSERT INTO meta (name, value) VALUES ($1, $2)")
        ->with(kSchemaVersionKey, std::to_string(kSchemaVersion))
        .run();
    tx.commit();
}

}  // namespace

void openSchema(db::Database &db, bool create) {
    std::string version;
    try {
        auto st = db.prepare("SELECT value FROM meta WHERE name = $1");
        st->with(kSchemaVersionKey);
        if (st->step()) version = st->text(0);
    } catch (const db::DbError &e) {
        // A lost connection says nothing about what the database holds.
        if (e.code() == db::DbErrorCode::LostConnection) throw;
        bool empty = false;
        try {
            empty = db.empty();
        } catch (const db::DbError &again) {
            if (again.code() == db::DbErrorCode::LostConnection) throw;
            throw db::DbError(db.name() + ": not a crash index (" + e.what() + ")");
        }
        if (!empty) throw db::DbError(db.name() + ": not a crash index (it has no schema version)");
        if (!create) throw db::DbError(db.name() + ": holds no crash index yet; run cxrindex first");
        createSchema(db);
        return;
    }
    const std::optional<long long> found = versionNumber(version);
    if (!found) throwDamaged(db.name(), "its schema version is not a whole number");
    if (*found > kSchemaVersion)
        throw db::DbError(db.name() + ": made by a newer version of the index (schema version " + version +
                          ", this program reads " + std::to_string(kSchemaVersion) + "); nothing changed");
    if (*found >= 1 && *found < kSchemaVersion) {
        if (!create)
            throw db::DbError(db.name() +
                              ": made by an earlier version of the index; run cxrindex once to bring it "
                              "up to date");
        if (*found == 1) upgradeFrom1(db);
        if (*found <= 2) upgradeFrom2(db);
        if (*found <= 3) upgradeFrom3(db);
        if (*found <= 4) upgradeFrom4(db);
        if (*found <= 5) upgradeFrom5(db);
        if (*found <= 6) upgradeFrom6(db);
        if (*found <= 7) upgradeFrom7(db);
        upgradeFrom8(db);
        return;
    }
    if (*found != kSchemaVersion) throw db::DbError(db.name() + ": not a crash index (schema version " + version + ")");
}

}  // namespace cxr::index
