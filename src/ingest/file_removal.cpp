// Removing file rows with what they add to the index.
#include "ingest/file_removal.h"

#include "ingest/title_sums.h"
#include "ingest/title_sums_sql.h"

namespace cxr::index {
namespace {

using namespace sums_sql;

// The removed rows, as a condition on the columns of files under prefix
// ("f.", or "" for the table itself): $1 is the source, $2 one file's id.
std::string removed(const FileRowSet &rows, const std::string &prefix) {
    std::string cond = prefix + "source = $1";
    if (rows.ids) cond += " AND " + prefix + "id = $2";
    return cond;
}

// True for a file row f of the removed ones when no other row of its
// bucket (of its source, with sameSource) stays.
std::string lastOfBucket(const FileRowSet &rows, bool sameSource) {
    return std::string("NOT EXISTS (SELECT 1 FROM files g WHERE ") + (sameSource ? "g.source = f.source AND " : "") +
           "g.session_type = f.session_type AND g.major = f.major AND g.minor = f.minor AND g.signature = f.signature"
           " AND NOT (" +
           removed(rows, "g.") + "))";
}

// The statements that remove one set of rows: the whole source at once,
// or one file of it (run once per id).
struct Removal {
    std::vector<std::unique_ptr<db::Statement>> steps;
    std::unique_ptr<db::Statement> figures;

    Removal(db::Database &db, const FileRowSet &rows) {
        const std::string f = removed(rows, "f."), g = removed(rows, "g.");
        figures = db.prepare(
            "SELECT COUNT(*), COALESCE(SUM(f.frames), 0), COALESCE(SUM(f.count), 0) FROM files f WHERE " + f);
        // What the rows add to their titles' sums and to their versions'
        // buckets goes first, while the rows are there to read.
        const std::string texts[] = {
            std::string(kSumsColumns) +
                "SELECT b.session_type, b.title, b.major, b.minor, f.source, -COUNT(DISTINCT CASE WHEN " +
                lastOfBucket(rows, true) +
                " THEN f.signature END), -COUNT(*), -SUM(f.count), -SUM(f.frames), -SUM(f.damaged), -SUM(f.comments)" +
                kBucketFiles + " WHERE " + f +
                " AND b.title IS NOT NULL GROUP BY b.session_type, b.title, b.major, b.minor, f.source" + kSumsAdded,
            std::string(kCountsColumns) +
                "SELECT b.session_type, b.title, b.major, b.minor, f.source, c.kind, c.name, -SUM(c.count), "
                "-SUM(c.frames)" +
                kBucketFiles + " JOIN file_counts c ON c.file_id = f.id WHERE " + f +
                " AND b.title IS NOT NULL GROUP BY b.session_type, b.title, b.major, b.minor, f.source, c.kind, "
                "c.name" +
                kCountsAdded,
            std::string(kVersionsColumns) + "SELECT f.session_type, f.major, f.minor, -COUNT(DISTINCT CASE WHEN " +
                lastOfBucket(rows, false) + " THEN f.signature END) FROM files f WHERE " + f +
                " GROUP BY f.session_type, f.major, f.minor" + kVersionsAdded,
            "DELETE FROM file_counts WHERE file_id IN (SELECT g.id FROM files g WHERE " + g + ")",
            "DELETE FROM file_comments WHERE file_id IN (SELECT g.id FROM files g WHERE " + g + ")",
            "DELETE FROM file_stack WHERE file_id IN (SELECT g.id FROM files g WHERE " + g + ")",
            "DELETE FROM module_gaps WHERE file_id IN (SELECT g.id FROM files g WHERE " + g + ")",
            "DELETE FROM file_days WHERE file_id IN (SELECT g.id FROM files g WHERE " + g + ")",
            "DELETE FROM file_tails WHERE file_id IN (SELECT g.id FROM files g WHERE " + g + ")",
            "DELETE FROM files WHERE " + removed(rows, ""),
        };
        for (const std::string &text : texts) steps.push_back(db.prepare(text));
    }

    void run(const FileRowSet &rows, std::optional<int64_t> id, RemovedFiles &out) {
        auto bind = [&](db::Statement &st) -> db::Statement & {
            if (id) return st.with(rows.source, *id);
            return st.with(rows.source);
        };
        db::Statement &fig = bind(*figures);
        if (fig.step()) {
            out.files += fig.int64(0);
            out.frames += fig.int64(1);
            out.crashes += fig.int64(2);
        }
        fig.reset();
        for (auto &st : steps) bind(*st).run();
    }
};

}  // namespace

RemovedFiles removeFileRows(db::Database &db, const FileRowSet &rows) {
    lockTitleSums(db);
    RemovedFiles out;
    Removal removal(db, rows);
    if (rows.ids) {
        for (const int64_t id : *rows.ids) removal.run(rows, id, out);
    } else {
        removal.run(rows, std::nullopt, out);
    }
    // Rows of the sums that came to nothing.
    for (const char *text : {"DELETE FROM title_sums WHERE files = 0", "DELETE FROM title_counts WHERE frames = 0",
                             "DELETE FROM version_buckets WHERE buckets = 0"})
        db.prepare(text)->run();
    return out;
}

}  // namespace cxr::index
