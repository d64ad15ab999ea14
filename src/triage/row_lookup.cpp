#include "triage/row_lookup.h"

#include <set>
#include <vector>

#include "triage/crash_facts.h"
#include "triage/triage_store.h"

namespace cxr::triage {
namespace {

std::string listOf(const std::set<uint16_t> &sessions) {
    std::string text;
    for (uint16_t s : sessions) text += (text.empty() ? "" : ", ") + std::to_string(s);
    return text;
}

// The title of a signature's buckets, and the session types that have it
// with that signature.
std::string titleOfSignature(db::Database &db, uint32_t signature, const RowRequest &r) {
    const auto titles = titlesOfSignature(db, signature, r.session);
    std::set<std::string> distinct;
    for (const auto &[session, title] : titles) distinct.insert(title);
    const std::string where = r.session ? " in session type " + std::to_string(*r.session) : "";
    if (distinct.empty())
        throw LookupError("no bucket with the signature " + tree::signatureText(signature) + where +
                          " has a title; run cxrindex first");
    if (distinct.size() > 1)
        throw LookupError("the buckets with the signature " + tree::signatureText(signature) + where + " have " +
                          std::to_string(distinct.size()) + " titles; name the title");
    return *distinct.begin();
}

}  // namespace

RowKey lookupRow(db::Database &db, const RowRequest &r) {
    RowKey key;
    key.title = r.title;
    if (const std::optional<uint32_t> signature = tree::parseSignature(r.title))
        key.title = titleOfSignature(db, *signature, r);
    const std::vector<uint16_t> found = sessionsOfTitle(db, key.title);
    const std::set<uint16_t> sessions(found.begin(), found.end());
    if (r.acrossSessions) {
        if (sessions.empty() && !loadRecord(db, key)) throw LookupError("no crash has the title \"" + key.title + "\"");
        return key;
    }
    if (r.session) {
        key.session = r.session;
        if (!sessions.count(*r.session) && !loadRecord(db, key))
            throw LookupError("no crash of session type " + std::to_string(*r.session) + " has the title \"" +
                              key.title + "\"");
        return key;
    }
    if (sessions.empty()) throw LookupError("no crash has the title \"" + key.title + "\"");
    if (sessions.size() > 1)
        throw LookupError("the title is in session types " + listOf(sessions) +
                          "; name one with --session, or use --across-sessions");
    key.session = *sessions.begin();
    return key;
}

}  // namespace cxr::triage
