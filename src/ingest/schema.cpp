#include "ingest/schema.h"

#include <cstdlib>
#include <string>

namespace cxr::index {
namespace {

const char *const kSchemaVersionKey = "schema_version";

const char *const kCreateSources =
    "CREATE TABLE sources (name TEXT PRIMARY KEY, tree_id TEXT, path TEXT, host TEXT, last_run BIGINT)";

// Schema version 1 lacked where a file's indexing stopped, the table of
// sources and the mark of titles made without the index's catalog: all are
// added, in one transaction, and the sources that files
// name are listed. Another writer may have done it first: the version is
// read again inside the transaction.
void upgradeFrom1(db::Database &db) {
    db::Transaction tx(db);
    auto st = db.prepare("SELECT value FROM meta WHERE name = $1");
    st->with(kSchemaVersionKey);
    const bool still1 = st->step() && st->text(0) == "1";
    st->reset();
    if (!still1) return;
    db.exec("ALTER TABLE files ADD COLUMN stop_offset BIGINT");
    db.exec("ALTER TABLE files ADD COLUMN stop_reason TEXT");
    db.exec("ALTER TABLE buckets ADD COLUMN title_unsymbolized BIGINT");
    db.exec(kCreateSources);
    db.exec("INSERT INTO sources (name) SELECT DISTINCT source FROM files");
    db.prepare("UPDATE meta SET value = $1 WHERE name = $2")
        ->with(std::to_string(kSchemaVersion), kSchemaVersionKey)
        .run();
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
    db.exec(
        "CREATE TABLE file_counts (file_id BIGINT NOT NULL REFERENCES files, kind TEXT NOT NULL,"
        " name TEXT NOT NULL, count BIGINT NOT NULL, PRIMARY KEY (file_id, kind, name))");
    db.exec(
        "CREATE TABLE file_comments (file_id BIGINT NOT NULL REFERENCES files, frame_offset BIGINT NOT NULL,"
        " item BIGINT NOT NULL, comment_text TEXT NOT NULL, PRIMARY KEY (file_id, frame_offset, item))");
    db.exec(
        "CREATE TABLE file_stack (file_id BIGINT NOT NULL REFERENCES files, entry BIGINT NOT NULL,"
        " module TEXT, crc BIGINT, entry_offset BIGINT NOT NULL, PRIMARY KEY (file_id, entry))");
    db.exec(kCreateSources);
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
    } catch (const db::DbLostError &) {
        throw;  // says nothing about what the database holds
    } catch (const db::DbError &e) {
        bool empty = false;
        try {
            empty = db.empty();
        } catch (const db::DbLostError &) {
            throw;
        } catch (const db::DbError &) {
            throw db::DbError(db.name() + ": not a crash index (" + e.what() + ")");
        }
        if (!empty) throw db::DbError(db.name() + ": not a crash index (it has no schema version)");
        if (!create) throw db::DbError(db.name() + ": holds no crash index yet; run cxrindex first");
        createSchema(db);
        return;
    }
    const int found = std::atoi(version.c_str());
    if (found > kSchemaVersion)
        throw db::DbError(db.name() + ": made by a newer version of the index (schema version " + version +
                          ", this program reads " + std::to_string(kSchemaVersion) + "); nothing changed");
    if (version == "1") {
        if (!create)
            throw db::DbError(db.name() +
                              ": made by an earlier version of the index; run cxrindex once to bring it "
                              "up to date");
        upgradeFrom1(db);
        return;
    }
    if (found != kSchemaVersion)
        throw db::DbError(db.name() + ": not a crash index (schema version \"" + version + "\")");
}

}  // namespace cxr::index
