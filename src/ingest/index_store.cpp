#include "ingest/index_store.h"

#include <charconv>

#include "ingest/index_checks.h"
#include "ingest/schema.h"
#include "ingest/title_sums.h"

namespace cxr::index {
namespace {

// The order of commits as meta holds it (digits); none when it is not one.
std::optional<long long> parseOrder(const std::string &text) {
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
    return v;
}

std::optional<int64_t> optional(db::Statement &st, int column) {
    if (st.isNull(column)) return std::nullopt;
    return st.int64(column);
}

void bindOptional(db::Statement &st, int index, const std::optional<int64_t> &v) {
    if (v)
        st.bind(index, *v);
    else
        st.bindNull(index);
}

}  // namespace

IndexStore::IndexStore(db::Database &db, std::string source) : db_(db), source_(std::move(source)) {
    bucket_ = db_.prepare(
        "INSERT INTO buckets (session_type, major, minor, signature) VALUES ($1, $2, $3, $4)"
        " ON CONFLICT (session_type, major, minor, signature) DO NOTHING");
    file_ = db_.prepare(
        "INSERT INTO files (source, path, session_type, major, minor, signature, device, inode, indexed_to,"
        " length_seen, frames, count, damaged, comments, code, first_offset, last_offset, first_seen, last_seen,"
        " stop_offset, stop_reason)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21)"
        " ON CONFLICT (source, path) DO UPDATE SET device = excluded.device, inode = excluded.inode,"
        " indexed_to = excluded.indexed_to, length_seen = excluded.length_seen, frames = excluded.frames,"
        " count = excluded.count, damaged = excluded.damaged, comments = excluded.comments,"
        " code = excluded.code, first_offset = excluded.first_offset, last_offset = excluded.last_offset,"
        " first_seen = excluded.first_seen, last_seen = excluded.last_seen,"
        " stop_offset = excluded.stop_offset, stop_reason = excluded.stop_reason"
        " RETURNING id");
    count_ = db_.prepare(
        "INSERT INTO file_counts (file_id, kind, name, count, frames) VALUES ($1, $2, $3, $4, $5)"
        " ON CONFLICT (file_id, kind, name) DO UPDATE SET count = file_counts.count + excluded.count,"
        " frames = file_counts.frames + excluded.frames");
    comment_ =
        db_.prepare("INSERT INTO file_comments (file_id, frame_offset, item, comment_text) VALUES ($1, $2, $3, $4)");
    stack_ =
        db_.prepare("INSERT INTO file_stack (file_id, entry, module, crc, entry_offset) VALUES ($1, $2, $3, $4, $5)");
    countsOf_ = db_.prepare("SELECT kind, name, count, frames FROM file_counts WHERE file_id = $1");
    clearCounts_ = db_.prepare("DELETE FROM file_counts WHERE file_id = $1");
    clearComments_ = db_.prepare("DELETE FROM file_comments WHERE file_id = $1");
    clearStack_ = db_.prepare("DELETE FROM file_stack WHERE file_id = $1");
    clearGap_ = db_.prepare("DELETE FROM module_gaps WHERE file_id = $1");
    modulesOf_ = db_.prepare("SELECT name, count, frames FROM file_counts WHERE file_id = $1 AND kind = $2");
    clearModules_ = db_.prepare("DELETE FROM file_counts WHERE file_id = $1 AND kind = $2");
    day_ = db_.prepare(
        "INSERT INTO file_days (file_id, day, crashes, frames) VALUES ($1, $2, $3, $4)"
        " ON CONFLICT (file_id, day) DO UPDATE SET crashes = file_days.crashes + excluded.crashes,"
        " frames = file_days.frames + excluded.frames");
    nextOrder_ =
        db_.prepare("UPDATE meta SET value = CAST(CAST(value AS BIGINT) + 1 AS TEXT) WHERE name = $1 RETURNING value");
    fileOrder_ = db_.prepare("UPDATE files SET seen_order = $1 WHERE id = $2");
    tail_ = db_.prepare(
        "INSERT INTO file_tails (file_id, tail_offset, tail_digest, changed_ns) VALUES ($1, $2, $3, $4)"
        " ON CONFLICT (file_id) DO UPDATE SET tail_offset = excluded.tail_offset,"
        " tail_digest = excluded.tail_digest, changed_ns = excluded.changed_ns");
    daysOf_ = db_.prepare("SELECT day, frames FROM file_days WHERE file_id = $1 ORDER BY day");
    clearDays_ = db_.prepare("DELETE FROM file_days WHERE file_id = $1");
}

std::unordered_map<std::string, FileRow> IndexStore::loadFiles() {
    auto st = db_.prepare(
        "SELECT f.path, f.id, f.session_type, f.major, f.minor, f.signature, f.device, f.inode, f.indexed_to,"
        " f.length_seen, f.frames, f.count, f.damaged, f.comments, f.code, f.first_offset, f.last_offset,"
        " f.first_seen, f.last_seen, f.stop_offset, f.stop_reason, t.tail_offset, t.tail_digest, t.changed_ns"
        " FROM files f LEFT JOIN file_tails t ON t.file_id = f.id WHERE f.source = $1");
    st->with(source_);
    std::unordered_map<std::string, FileRow> rows;
    while (st->step()) {
        FileRow r;
        r.id = st->int64(1);
        r.bucket = {static_cast<uint16_t>(st->int64(2)), static_cast<uint16_t>(st->int64(3)),
                    static_cast<uint16_t>(st->int64(4)), static_cast<uint32_t>(st->int64(5))};
        r.device = st->int64(6);
        r.inode = st->int64(7);
        r.indexedTo = st->int64(8);
        r.lengthSeen = st->int64(9);
        r.frames = st->int64(10);
        r.count = st->int64(11);
        r.damaged = st->int64(12);
        r.comments = st->int64(13);
        r.code = optional(*st, 14);
        r.firstOffset = optional(*st, 15);
        r.lastOffset = optional(*st, 16);
        r.firstSeen = optional(*st, 17);
        r.lastSeen = optional(*st, 18);
        r.stopOffset = optional(*st, 19);
        if (!st->isNull(20)) r.stopReason = st->text(20);
        if (!st->isNull(21) && !st->isNull(22)) r.tail = FileTail{st->int64(21), st->int64(22)};
        r.changedNs = optional(*st, 23);
        written_[r.id] = {r.count, r.frames, r.damaged, r.comments};
        rows.emplace(st->text(0), std::move(r));
    }
    st->reset();
    auto gaps = db_.prepare("SELECT f.path FROM module_gaps g JOIN files f ON f.id = g.file_id WHERE f.source = $1");
    gaps->with(source_);
    while (gaps->step()) rows[gaps->text(0)].modulesMissing = true;
    gaps->reset();
    return rows;
}

std::vector<DayFrames> IndexStore::clearFile(const FileRow &row) {
    // The breakdown's rows go out of the sums: read before they go (a file
    // is replaced or cut back seldom).
    SumsDelta &sums = pending_[row.bucket];
    db::Statement &counts = countsOf_->with(row.id);
    while (counts.step()) {
        CountDelta &c = sums.counts[{counts.text(0), counts.text(1)}];
        c.count -= counts.int64(2);
        c.frames -= counts.int64(3);
    }
    counts.reset();
    std::vector<DayFrames> history;
    db::Statement &days = daysOf_->with(row.id);
    while (days.step()) history.push_back({days.int64(0), days.int64(1)});
    days.reset();
    for (db::Statement *st : {clearCounts_.get(), clearComments_.get(), clearStack_.get(), clearDays_.get()})
        st->with(row.id).run();
    return history;
}

void IndexStore::clearModules(const FileRow &row) {
    SumsDelta &sums = pending_[row.bucket];
    db::Statement &modules = modulesOf_->with(row.id, kCountModule);
    while (modules.step()) {
        CountDelta &c = sums.counts[{kCountModule, modules.text(0)}];
        c.count -= modules.int64(1);
        c.frames -= modules.int64(2);
    }
    modules.reset();
    clearModules_->with(row.id, kCountModule).run();
}

void IndexStore::writeFile(const std::string &path, FileRow &row, const FileDelta &delta) {
    const BucketKey &b = row.bucket;
    bucket_->with(b.session, b.major, b.minor, b.signature).run();

    db::Statement &f = file_->with(source_, path, b.session, b.major, b.minor, b.signature, row.device, row.inode,
                                   row.indexedTo, row.lengthSeen, row.frames, row.count, row.damaged, row.comments);
    bindOptional(f, 15, row.code);
    bindOptional(f, 16, row.firstOffset);
    bindOptional(f, 17, row.lastOffset);
    bindOptional(f, 18, row.firstSeen);
    bindOptional(f, 19, row.lastSeen);
    bindOptional(f, 20, row.stopOffset);
    if (row.stopReason)
        f.bind(21, std::string_view(*row.stopReason));
    else
        f.bindNull(21);
    if (!f.step()) throw db::DbError(db_.name() + ": no id for the row of " + path);
    const bool added = row.id == 0;
    row.id = f.int64(0);
    f.reset();
    // Every frame read adds to a day.
    if (!delta.days.empty()) seen_.push_back(row.id);

    db::Statement &t = tail_->with(row.id);
    bindOptional(t, 2, row.tail ? std::optional<int64_t>(row.tail->offset) : std::nullopt);
    bindOptional(t, 3, row.tail ? std::optional<int64_t>(row.tail->digest) : std::nullopt);
    bindOptional(t, 4, row.changedNs);
    t.run();

    // What the row changes in the sums: all of it for a new row, else what
    // it holds beyond what it held.
    Totals &was = written_[row.id];
    SumsDelta &sums = pending_[b];
    sums.files += added ? 1 : 0;
    sums.crashes += row.count - was.count;
    sums.frames += row.frames - was.frames;
    sums.damaged += row.damaged - was.damaged;
    sums.comments += row.comments - was.comments;
    was = {row.count, row.frames, row.damaged, row.comments};
    sums.restacked = sums.restacked || !delta.stack.empty();

    for (const auto &[key, n] : delta.counts) {
        count_->with(row.id, key.first, key.second, n.count, n.frames).run();
        CountDelta &c = sums.counts[{key.first, key.second}];
        c.count += n.count;
        c.frames += n.frames;
    }
    if (row.modulesComplete) {
        clearGap_->with(row.id).run();
        row.modulesMissing = row.modulesComplete = false;
    }
    for (const auto &[day, n] : delta.days) day_->with(row.id, day, n.count, n.frames).run();
    for (const Comment &c : delta.comments) comment_->with(row.id, c.frameOffset, c.item, c.text).run();
    int64_t entry = 0;
    for (const cxr::StackFrame &e : delta.stack) {
        db::Statement &s = stack_->with(row.id, entry++);
        if (e.module)
            s.bind(3, *e.module);
        else
            s.bindNull(3);
        if (e.crc)
            s.bind(4, int64_t{*e.crc});
        else
            s.bindNull(4);
        s.bind(5, int64_t{e.offset});
        s.run();
    }
}

RemovedFiles IndexStore::removeFiles(const std::vector<int64_t> &ids) {
    // The sums are taken from the rows as they stand: what this
    // transaction changed goes into them first.
    flushSums();
    const RemovedFiles removed = removeFileRows(db_, {source_, ids});
    // SQLite may give a later file the id of a removed one.
    for (const int64_t id : ids) written_.erase(id);
    return removed;
}

void IndexStore::flushSums() {
    if (!seen_.empty()) {
        // Counted under the lock of the sums, held to the commit: the
        // orders follow the commits.
        lockTitleSums(db_);
        nextOrder_->with(kCommitOrderKey);
        if (!nextOrder_->step()) throw db::DbError(db_.name() + ": no order of commits in the index");
        const std::optional<long long> order = parseOrder(nextOrder_->text(0));
        nextOrder_->reset();
        if (!order) throwDamaged(db_.name(), "its order of commits is not a whole number");
        for (int64_t id : seen_) fileOrder_->with(int64_t{*order}, id).run();
        seen_.clear();
    }
    if (pending_.empty()) return;
    if (!sums_) sums_.emplace(db_);
    sums_->apply(source_, pending_);
    pending_.clear();
}

}  // namespace cxr::index
