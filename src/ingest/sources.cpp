#include "ingest/sources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include "ingest/file_removal.h"
#include "ingest/indexer.h"
#include "text/visible_text.h"
#include "tree/crash_tree.h"
#include "tree/tree_identity.h"

namespace cxr::index {
namespace {

// The meta row that holds a source's count of vanished files.
const char *const kVanishedKey = "vanished_files:";

const char *const kListSql =
    "SELECT s.name, s.path, s.host, s.last_run, COUNT(f.id), COALESCE(SUM(f.frames), 0),"
    " COALESCE(SUM(f.count), 0),"
    " (SELECT MAX(CAST(m.value AS BIGINT)) FROM meta m WHERE m.name = 'vanished_files:' || s.name)"
    " FROM (SELECT name, path, host, last_run FROM sources"
    "       UNION SELECT DISTINCT source, CAST(NULL AS TEXT), CAST(NULL AS TEXT), CAST(NULL AS BIGINT) FROM files"
    "       WHERE source NOT IN (SELECT name FROM sources)) s"
    " LEFT JOIN files f ON f.source = s.name";

std::optional<std::string> optionalText(db::Statement &st, int column) {
    if (st.isNull(column)) return std::nullopt;
    return st.text(column);
}

SourceInfo readInfo(db::Statement &st) {
    SourceInfo s;
    s.name = st.text(0);
    s.path = optionalText(st, 1);
    s.host = optionalText(st, 2);
    if (!st.isNull(3)) s.lastRun = st.int64(3);
    s.files = st.int64(4);
    s.frames = st.int64(5);
    s.crashes = st.int64(6);
    s.vanished = st.int64(7);
    return s;
}

// The only source without an identity whose first file is a file of the
// tree (same device and inode at the same path); none when there is not
// exactly one.
std::optional<std::string> onlyUnclaimedSourceOf(db::Database &db, const std::string &crashDir) {
    // The sources without an identity first, then each one's first file:
    // the files of the other sources are never read.
    auto st = db.prepare(
        "SELECT f.source, f.path, f.device, f.inode"
        " FROM (SELECT (SELECT MIN(g.id) FROM files g WHERE g.source = s.name) AS first_id"
        "       FROM sources s WHERE s.tree_id IS NULL) u"
        " CROSS JOIN files f WHERE f.id = u.first_id");
    std::optional<std::string> found;
    int matches = 0;
    while (st->step()) {
        struct stat sb;
        const std::string path = crashDir + "/" + st->text(1);
        if (lstat(path.c_str(), &sb) != 0 || static_cast<int64_t>(sb.st_dev) != st->int64(2) ||
            static_cast<int64_t>(sb.st_ino) != st->int64(3))
            continue;
        found = st->text(0);
        ++matches;
    }
    if (matches != 1) return std::nullopt;
    return found;
}

}  // namespace

SourceChoice chooseSource(db::Database &db, const std::string &crashDir, const std::string &given) {
    std::optional<std::string> treeId = tree::readTreeId(crashDir);
    if (!given.empty()) {
        // A tree named explicitly is given an identity too, so that its name
        // is known to be its own; one that cannot hold it (a read-only tree)
        // is indexed without.
        if (!treeId) {
            try {
                treeId = tree::makeTreeId(crashDir);
            } catch (const tree::TreeIdError &) {}
        }
        checkSourceTree(db, given, treeId, crashDir);
        return {given, treeId};
    }
    if (treeId) {
        if (auto name = sourceOfTree(db, *treeId)) return {*name, treeId};
    }
    std::string name = defaultSource(crashDir);
    if (!sourceExists(db, name) || sourceHasTree(db, name)) {
        if (auto adopted = onlyUnclaimedSourceOf(db, crashDir)) name = *adopted;
    }
    if (!treeId) {
        treeId = tree::makeTreeId(crashDir);
        // A run that made the file at the same time may have recorded it.
        if (auto recorded = sourceOfTree(db, *treeId)) name = *recorded;
    }
    checkSourceTree(db, name, treeId, crashDir);
    return {name, treeId};
}

std::string hostName() {
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0) return "localhost";
    return host;
}

std::optional<std::string> sourceOfTree(db::Database &db, const std::string &treeId) {
    auto st = db.prepare("SELECT name FROM sources WHERE tree_id = $1 ORDER BY name");
    st->with(treeId);
    if (!st->step()) return std::nullopt;
    return st->text(0);
}

bool sourceExists(db::Database &db, const std::string &name) {
    auto st = db.prepare("SELECT 1 FROM sources WHERE name = $1 UNION ALL SELECT 1 FROM files WHERE source = $2");
    st->with(name, name);
    return st->step();
}

bool sourceHasTree(db::Database &db, const std::string &name) {
    auto st = db.prepare("SELECT 1 FROM sources WHERE name = $1 AND tree_id IS NOT NULL");
    st->with(name);
    return st->step();
}

void recordSourceRun(db::Database &db, const std::string &name, const std::optional<std::string> &treeId,
                     const std::string &path, const std::string &host, int64_t runTime) {
    db::Transaction tx(db);
    db.prepare(
          "INSERT INTO sources (name, path, host, last_run) VALUES ($1, $2, $3, $4)"
          " ON CONFLICT (name) DO UPDATE SET path = excluded.path, host = excluded.host,"
          " last_run = excluded.last_run")
        ->with(name, path, host, runTime)
        .run();
    if (treeId && !sourceOfTree(db, *treeId))
        db.prepare("UPDATE sources SET tree_id = $1 WHERE name = $2 AND tree_id IS NULL")->with(*treeId, name).run();
    tx.commit();
}

std::vector<SourceInfo> listSources(db::Database &db) {
    auto st = db.prepare(std::string(kListSql) + " GROUP BY s.name, s.path, s.host, s.last_run ORDER BY s.name");
    std::vector<SourceInfo> out;
    while (st->step()) out.push_back(readInfo(*st));
    return out;
}

std::optional<SourceInfo> dropSource(db::Database &db, const std::string &name) {
    db::Transaction tx(db);
    auto st = db.prepare(std::string(kListSql) + " WHERE s.name = $1 GROUP BY s.name, s.path, s.host, s.last_run");
    st->with(name);
    if (!st->step()) return std::nullopt;
    const SourceInfo removed = readInfo(*st);
    st->reset();
    removeFileRows(db, {name, std::nullopt});
    db.prepare("DELETE FROM sources WHERE name = $1")->with(name).run();
    db.prepare("DELETE FROM meta WHERE name = $1")->with(kVanishedKey + name).run();
    tx.commit();
    return removed;
}

void checkSourceTree(db::Database &db, const std::string &name, const std::optional<std::string> &treeId,
                     const std::string &crashDir) {
    auto st = db.prepare("SELECT tree_id, host, path FROM sources WHERE name = $1 AND tree_id IS NOT NULL");
    st->with(name);
    if (!st->step()) return;
    const std::string held = st->text(0);
    if (treeId && *treeId == held) return;
    auto visible = [](std::string_view t) { return text::visibleText(t, text::Breaks::Escape); };
    std::string where;
    if (!st->isNull(1) && !st->isNull(2))
        where = " (last indexed from " + visible(st->text(1)) + ":" + visible(st->text(2)) + ")";
    const std::string tree = visible(crashDir);
    throw SourceTreeError("source " + visible(name) + " holds the tree " + held + where + "; " + tree +
                          (treeId ? " is the tree " + *treeId + " (" + visible(tree::treeIdPath(crashDir)) + ")"
                                  : " has no tree identity (" + visible(tree::treeIdPath(crashDir)) + ")"));
}

bool renameSource(db::Database &db, const std::string &from, const std::string &to) {
    db::Transaction tx(db);
    if (!sourceExists(db, from) || sourceExists(db, to)) return false;
    // A source listed only by its files (an index made before the sources
    // table was filled) gets its row here, so that the name moves whole.
    db.prepare(
          "INSERT INTO sources (name) SELECT CAST($1 AS TEXT) WHERE NOT EXISTS (SELECT 1 FROM sources WHERE name = $2)")
        ->with(from, from)
        .run();
    db.prepare("UPDATE sources SET name = $1 WHERE name = $2")->with(to, from).run();
    for (const char *table : {"files", "title_sums", "title_counts"})
        db.prepare(std::string("UPDATE ") + table + " SET source = $1 WHERE source = $2")->with(to, from).run();
    db.prepare("DELETE FROM meta WHERE name = $1")->with(kVanishedKey + to).run();
    db.prepare("UPDATE meta SET name = $1 WHERE name = $2")->with(kVanishedKey + to, kVanishedKey + from).run();
    tx.commit();
    return true;
}

void recordVanished(db::Database &db, const std::string &source, int64_t files) {
    const std::string key = kVanishedKey + source;
    if (files == 0) {
        db.prepare("DELETE FROM meta WHERE name = $1")->with(key).run();
        return;
    }
    db.prepare("INSERT INTO meta (name, value) VALUES ($1, $2) ON CONFLICT (name) DO UPDATE SET value = excluded.value")
        ->with(key, std::to_string(files))
        .run();
}

}  // namespace cxr::index
