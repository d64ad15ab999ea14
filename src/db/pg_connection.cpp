#include "db/pg_connection.h"

#include <libpq-fe.h>

#include <charconv>
#include <thread>

#include "db/pg_uri.h"
#include "text/fnv_hash.h"

namespace cxr::db {
namespace {

// Statements per pipeline sync; see PgBatch.
constexpr size_t kPipelineChunk = 1000;

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The server ends sessions with these when it shuts down or is told to.
bool endsSession(const std::string &sqlstate) {
    return sqlstate.starts_with("08") || sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03";
}

// A 64-bit key for an advisory lock (FNV-1a of the name).
std::string lockKey(std::string_view name) { return std::to_string(static_cast<int64_t>(cxr::text::fnv1a64(name))); }

std::vector<const char *> paramValues(const PgParams &params) {
    std::vector<const char *> v;
    v.reserve(params.size());
    for (const auto &p : params) v.push_back(p ? p->c_str() : nullptr);
    return v;
}

}  // namespace

// ---- errors -------------------------------------------------------------------

DbErrorCode PgError::code() const {
    if (lost_) return DbErrorCode::LostConnection;
    if (sqlstate_ == "08001") return DbErrorCode::CannotOpen;  // sqlclient_unable_to_establish_sqlconnection
    if (sqlstate_ == "22003") return DbErrorCode::OutOfRange;  // numeric_value_out_of_range
    if (sqlstate_ == "55P03") return DbErrorCode::Busy;        // lock_not_available
    return DbErrorCode::Other;
}

// ---- results ------------------------------------------------------------------

PgResult::~PgResult() { PQclear(r_); }

PgResult &PgResult::operator=(PgResult &&o) noexcept {
    if (this != &o) {
        PQclear(r_);
        r_ = o.r_;
        o.r_ = nullptr;
    }
    return *this;
}

int PgResult::rows() const { return r_ ? PQntuples(r_) : 0; }
int PgResult::columns() const { return r_ ? PQnfields(r_) : 0; }

bool PgResult::isNull(int row, int column) const { return PQgetisnull(r_, row, column) != 0; }

std::string_view PgResult::text(int row, int column) const {
    return {PQgetvalue(r_, row, column), static_cast<size_t>(PQgetlength(r_, row, column))};
}

int64_t PgResult::int64(int row, int column) const {
    const std::string_view t = text(row, column);
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc{} || end != t.data() + t.size() || t.empty())
        throw PgError("not an integer in column " + std::to_string(column) + ": \"" + std::string(t) + "\"",
                      ec == std::errc::result_out_of_range ? "22003" : "22P02", false);
    return v;
}

int64_t PgResult::affected() const {
    const char *n = r_ ? PQcmdTuples(r_) : "";
    return *n ? std::stoll(n) : 0;
}

// ---- connection ---------------------------------------------------------------

PgConnection::PgConnection(std::string_view uri) : uri_(uri) {
    const std::string shown = redactUri(uri);
    // Refused before libpq reads it: its messages may quote pieces of it.
    bool hasPassword = !uriPasswords(uri).empty();
    char *parseError = nullptr;
    if (!hasPassword) {
        PQconninfoOption *opts = PQconninfoParse(uri_.c_str(), &parseError);
        if (opts == nullptr) {
            const std::string why = trimmed(parseError ? parseError : "out of memory");
            PQfreemem(parseError);
            throw PgError(shown + ": " + scrubMessage(why, uri), "", false);
        }
        for (PQconninfoOption *o = opts; o->keyword; ++o)
            if (std::string_view(o->keyword) == "password" && o->val && *o->val) hasPassword = true;
        PQconninfoFree(opts);
    }
    if (hasPassword)
        throw PgError(shown +
                          ": a password on the command line is visible to other users; "
                          "put it in ~/.pgpass or PGPASSWORD instead",
                      "", false);

    // Defaults the URI may override (they come first), then what the index
    // needs whatever the URI says: UTF-8 text.
    const char *const keys[] = {"connect_timeout",  "keepalives_idle", "keepalives_interval", "keepalives_count",
                                "application_name", "dbname",          "client_encoding",     nullptr};
    const char *const values[] = {"10", "60", "10", "6", "cxr", uri_.c_str(), "UTF8", nullptr};
    conn_ = PQconnectdbParams(keys, values, /*expand_dbname=*/1);
    if (conn_ == nullptr) throw PgError(shown + ": out of memory", "", false);
    if (PQstatus(conn_) != CONNECTION_OK) {
        const std::string why = trimmed(PQerrorMessage(conn_));
        PQfinish(conn_);
        conn_ = nullptr;
        throw PgError(shown + ": " + scrubMessage(why, uri), "08001", false);
    }
    // Notices (such as "already exists, skipping") are not for the user.
    PQsetNoticeProcessor(
        conn_, [](void *, const char *) {}, nullptr);
}

PgConnection::~PgConnection() { PQfinish(conn_); }

void PgConnection::fail(const std::string &what, pg_result *r) {
    std::string sqlstate;
    std::string message;
    if (r != nullptr) {
        if (const char *s = PQresultErrorField(r, PG_DIAG_SQLSTATE)) sqlstate = s;
        message = PQresultErrorMessage(r);
    }
    if (message.empty()) message = PQerrorMessage(conn_);
    PQclear(r);
    const bool lost = PQstatus(conn_) == CONNECTION_BAD || endsSession(sqlstate);
    message = scrubMessage(trimmed(message), uri_);
    if (lost) message = "lost the connection to the database server: " + message;
    throw PgError(what.empty() ? message : what + ": " + message, sqlstate, lost);
}

PgResult PgConnection::check(pg_result *r, std::string_view sql) {
    const ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_EMPTY_QUERY) return PgResult(r);
    const std::string first_line(sql.substr(0, sql.find('\n')));
    fail(PQstatus(conn_) == CONNECTION_BAD ? std::string() : "in \"" + first_line + "\"", r);
}

PgResult PgConnection::exec(std::string_view sql) { return check(PQexec(conn_, std::string(sql).c_str()), sql); }

std::pair<std::string, bool> PgConnection::statement(std::string_view sql) {
    if (auto it = prepared_.find(sql); it != prepared_.end()) return {it->second, false};
    std::string name(1, 's');
    name += std::to_string(prepared_.size());
    prepared_.emplace(std::string(sql), name);
    return {name, true};
}

PgResult PgConnection::exec(std::string_view sql, const PgParams &params) {
    const auto [name, fresh] = statement(sql);
    if (fresh) {
        const std::string text(sql);
        pg_result *r = PQprepare(conn_, name.c_str(), text.c_str(), 0, nullptr);
        if (!r || PQresultStatus(r) != PGRES_COMMAND_OK) {
            prepared_.erase(text);
            check(r, sql);
        }
        PQclear(r);
    }
    const auto values = paramValues(params);
    return check(
        PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0), sql);
}

bool PgConnection::lock(std::string_view name, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const PgParams key{lockKey(name)};
    while (true) {
        if (exec("SELECT pg_try_advisory_lock($1::bigint)", key).text(0, 0) == "t") return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
    }
}

void PgConnection::unlock(std::string_view name) {
    exec("SELECT pg_advisory_unlock($1::bigint)", PgParams{lockKey(name)});
}

int PgConnection::backendPid() const { return PQbackendPID(conn_); }

// ---- batches ------------------------------------------------------------------

void PgBatch::add(std::string_view sql, PgParams params) { queued_.push_back({std::string(sql), std::move(params)}); }

std::vector<PgResult> PgBatch::run() {
    struct Clear {
        std::vector<Queued> &q;
        ~Clear() { q.clear(); }
    } clear{queued_};
    std::vector<PgResult> out;
    out.reserve(queued_.size());
    for (size_t first = 0; first < queued_.size(); first += kPipelineChunk)
        runPart(first, std::min(queued_.size(), first + kPipelineChunk), out);
    return out;
}

void PgBatch::runPart(size_t first, size_t end, std::vector<PgResult> &out) {
    pg_conn *c = conn_.conn_;
    const size_t before = out.size();
    if (PQenterPipelineMode(c) != 1) conn_.fail("cannot start a batch");

    // What each command sent is: a statement's preparation (its index, with
    // the name, to forget it if it fails) or a statement to run.
    struct Sent {
        size_t index;
        bool prepare;
    };
    std::vector<Sent> sent;
    bool send_failed = false;
    for (size_t i = first; i < end && !send_failed; ++i) {
        const Queued &q = queued_[i];
        const auto [name, fresh] = conn_.statement(q.sql);
        if (fresh) {
            sent.push_back({i, true});
            if (PQsendPrepare(c, name.c_str(), q.sql.c_str(), 0, nullptr) != 1) send_failed = true;
        }
        if (!send_failed) {
            const auto values = paramValues(q.params);
            sent.push_back({i, false});
            if (PQsendQueryPrepared(c, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr,
                                    0) != 1)
                send_failed = true;
        }
    }
    if (send_failed || PQpipelineSync(c) != 1) {
        for (const Sent &s : sent)
            if (s.prepare) conn_.prepared_.erase(queued_[s.index].sql);
        conn_.fail("");
    }

    // One result per command (each followed by a null), then the sync.
    pg_result *error = nullptr;
    size_t error_index = 0;
    for (const Sent &s : sent) {
        pg_result *r = PQgetResult(c);
        if (r == nullptr) {
            if (PQstatus(c) == CONNECTION_BAD) break;
            continue;
        }
        while (pg_result *extra = PQgetResult(c)) PQclear(extra);
        const ExecStatusType st = PQresultStatus(r);
        const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY;
        if (!ok && s.prepare) conn_.prepared_.erase(queued_[s.index].sql);
        if (ok && !s.prepare) {
            out.emplace_back(r);
        } else if (!ok && st != PGRES_PIPELINE_ABORTED && error == nullptr) {
            error = r;
            error_index = s.index;
        } else {
            PQclear(r);
        }
    }
    if (PQstatus(c) != CONNECTION_BAD) {
        pg_result *sync = PQgetResult(c);
        const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
        PQclear(sync);
        if (synced) PQexitPipelineMode(c);
    }
    if (error != nullptr) {
        const std::string &sql = queued_[error_index].sql;
        conn_.fail(PQstatus(c) == CONNECTION_BAD ? std::string() : "in \"" + sql.substr(0, sql.find('\n')) + "\"",
                   error);
    }
    if (PQstatus(c) == CONNECTION_BAD || out.size() - before != end - first) conn_.fail("");
}

}  // namespace cxr::db
