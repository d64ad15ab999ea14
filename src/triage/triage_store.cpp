#include "triage/triage_store.h"

#include "ingest/index_checks.h"
#include "ingest/schema.h"

namespace cxr::triage {
namespace {

using index::throwDamaged;

const char *const kColumns =
    "session_type, title, decision, fixed_major, fixed_minor, until_major, until_minor, bug, note, decided_at,"
    " changed_at, decided_order";

const char *decisionText(Decision d) {
    switch (d) {
        case Decision::Resolved:
            return "resolved";
        case Decision::Ignored:
            return "ignored";
        case Decision::Open:
            break;
    }
    return "open";
}

int64_t sessionColumn(const RowKey &key) { return key.session ? int64_t{*key.session} : kEverySession; }

std::optional<std::string> optionalText(db::Statement &st, int column) {
    if (st.isNull(column)) return std::nullopt;
    return st.text(column);
}

std::optional<tree::Version> optionalVersion(const std::string &dbName, db::Statement &st, int column) {
    if (st.isNull(column) && st.isNull(column + 1)) return std::nullopt;
    const int64_t major = st.int64(column), minor = st.int64(column + 1);
    if (st.isNull(column) || st.isNull(column + 1) || major < 0 || major > 65535 || minor < 0 || minor > 65535)
        throwDamaged(dbName, "a triage record with a version that cannot be one");
    return tree::Version{static_cast<uint16_t>(major), static_cast<uint16_t>(minor)};
}

// A record from a row of kColumns.
TriageRecord readRecord(const std::string &dbName, db::Statement &st) {
    TriageRecord r;
    const int64_t session = st.int64(0);
    if (session != kEverySession && (session < 0 || session > 65535))
        throwDamaged(dbName, "a triage record of a session type that cannot be one");
    if (session != kEverySession) r.key.session = static_cast<uint16_t>(session);
    r.key.title = st.text(1);
    const std::string decision = st.text(2);
    if (decision == "open")
        r.decision = Decision::Open;
    else if (decision == "resolved")
        r.decision = Decision::Resolved;
    else if (decision == "ignored")
        r.decision = Decision::Ignored;
    else
        throwDamaged(dbName, "a triage record with an unknown decision");
    r.fixedIn = optionalVersion(dbName, st, 3);
    r.until = optionalVersion(dbName, st, 5);
    if (r.decision == Decision::Resolved && !r.fixedIn)
        throwDamaged(dbName, "a resolved triage record without its version");
    r.bug = optionalText(st, 7);
    r.note = optionalText(st, 8);
    r.decidedAt = index::checkedTime(dbName, st.int64(9));
    r.changedAt = index::checkedTime(dbName, st.int64(10));
    if (!st.isNull(11)) r.decidedOrder = index::checkedCount(dbName, st.int64(11));
    return r;
}

void bindVersion(db::Statement &st, int column, const std::optional<tree::Version> &v) {
    if (v) {
        st.bind(column, int64_t{v->major});
        st.bind(column + 1, int64_t{v->minor});
    } else {
        st.bindNull(column);
        st.bindNull(column + 1);
    }
}

void bindText(db::Statement &st, int column, const std::optional<std::string> &text) {
    if (text)
        st.bind(column, std::string_view(*text));
    else
        st.bindNull(column);
}

// The index's order of commits now (ingest/schema.h): what every crash
// indexed so far was seen at, or before.
int64_t commitOrder(db::Database &db) {
    auto st = db.prepare("SELECT CAST(value AS BIGINT) FROM meta WHERE name = $1");
    st->with(index::kCommitOrderKey);
    if (!st->step()) throwDamaged(db.name(), "no order of commits");
    return index::checkedCount(db.name(), st->int64(0));
}

}  // namespace

std::vector<TriageRecord> loadRecords(db::Database &db) {
    auto st = db.prepare(std::string("SELECT ") + kColumns + " FROM triage ORDER BY title, session_type");
    std::vector<TriageRecord> out;
    while (st->step()) out.push_back(readRecord(db.name(), *st));
    return out;
}

std::optional<TriageRecord> loadRecord(db::Database &db, const RowKey &key) {
    auto st = db.prepare(std::string("SELECT ") + kColumns + " FROM triage WHERE session_type = $1 AND title = $2");
    st->with(sessionColumn(key), key.title);
    if (!st->step()) return std::nullopt;
    TriageRecord r = readRecord(db.name(), *st);
    st->reset();
    return r;
}

std::vector<HistoryEntry> loadHistory(db::Database &db, const RowKey &key) {
    auto st = db.prepare(
        "SELECT at, unix_user, action FROM triage_history WHERE session_type = $1 AND title = $2"
        " ORDER BY at DESC, seq DESC");
    st->with(sessionColumn(key), key.title);
    std::vector<HistoryEntry> out;
    while (st->step()) out.push_back({index::checkedTime(db.name(), st->int64(0)), st->text(1), st->text(2)});
    return out;
}

TriageRecord applyChange(db::Database &db, const RowKey &key, const TriageChange &change, int64_t now,
                         const std::string &user) {
    db::Transaction tx(db);
    db.lockTransaction(kTriageLock);
    TriageRecord r;
    r.key = key;
    if (std::optional<TriageRecord> old = loadRecord(db, key)) r = std::move(*old);
    if (change.decision) {
        r.decision = *change.decision;
        r.decidedAt = now;
        r.decidedOrder = commitOrder(db);
        r.fixedIn = r.decision == Decision::Resolved ? change.fixedIn : std::nullopt;
        r.until = r.decision == Decision::Ignored ? change.until : std::nullopt;
    }
    if (change.bug) r.bug = change.bug->empty() ? std::nullopt : change.bug;
    if (change.note) r.note = change.note->empty() ? std::nullopt : change.note;
    r.changedAt = now;

    auto write = db.prepare(std::string("INSERT INTO triage (") + kColumns +
                            ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)"
                            " ON CONFLICT (session_type, title) DO UPDATE SET decision = excluded.decision,"
                            " fixed_major = excluded.fixed_major, fixed_minor = excluded.fixed_minor,"
                            " until_major = excluded.until_major, until_minor = excluded.until_minor,"
                            " bug = excluded.bug, note = excluded.note, decided_at = excluded.decided_at,"
                            " changed_at = excluded.changed_at, decided_order = excluded.decided_order");
    write->reset();
    write->bind(1, sessionColumn(key));
    write->bind(2, std::string_view(key.title));
    write->bind(3, std::string_view(decisionText(r.decision)));
    bindVersion(*write, 4, r.fixedIn);
    bindVersion(*write, 6, r.until);
    bindText(*write, 8, r.bug);
    bindText(*write, 9, r.note);
    write->bind(10, r.decidedAt);
    write->bind(11, r.changedAt);
    if (r.decidedOrder)
        write->bind(12, *r.decidedOrder);
    else
        write->bindNull(12);
    write->run();

    auto next = db.prepare("SELECT MAX(seq) FROM triage_history WHERE session_type = $1 AND title = $2");
    next->with(sessionColumn(key), key.title);
    const int64_t seq = next->step() ? next->int64(0) + 1 : 1;
    next->reset();
    db.prepare(
          "INSERT INTO triage_history (session_type, title, seq, at, unix_user, action)"
          " VALUES ($1, $2, $3, $4, $5, $6)")
        ->with(sessionColumn(key), key.title, seq, now, user, change.action)
        .run();
    tx.commit();
    return r;
}

}  // namespace cxr::triage
