#include "triage/row_states.h"

#include <optional>
#include <set>

#include "triage/crash_facts.h"
#include "triage/triage_store.h"

namespace cxr::triage {

RowStates RowStates::load(db::Database &db) {
    const std::vector<TriageRecord> records = loadRecords(db);
    std::set<std::pair<uint16_t, std::string>> rows;
    for (const TriageRecord &r : records) {
        if (r.key.session)
            rows.insert({*r.key.session, r.key.title});
        else
            for (uint16_t s : sessionsOfTitle(db, r.key.title)) rows.insert({s, r.key.title});
    }
    RowStates states;
    for (const TriageRecord &r : records)
        if (!r.key.session)
            states.merged_[r.key.title] =
                rowTriage(records, r.key.title, std::nullopt, versionFacts(db, r.key.title, std::nullopt));
    for (const auto &[session, title] : rows) {
        const std::vector<VersionFacts> facts = versionFacts(db, title, session);
        states.rows_[{session, title}] = rowTriage(records, title, session, facts);
    }
    return states;
}

RowTriage RowStates::ofMerged(const std::string &title) const {
    const auto it = merged_.find(title);
    return it == merged_.end() ? RowTriage{} : it->second;
}

RowTriage RowStates::of(uint16_t session, const std::string &title) const {
    const auto it = rows_.find({session, title});
    return it == rows_.end() ? RowTriage{} : it->second;
}

}  // namespace cxr::triage
