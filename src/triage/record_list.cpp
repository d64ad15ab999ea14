#include "triage/record_list.h"

#include "triage/crash_facts.h"

namespace cxr::triage {

std::vector<ListedRecord> listRecords(db::Database &db) {
    std::vector<ListedRecord> out;
    for (TriageRecord &r : loadRecords(db)) {
        ListedRecord l;
        const std::vector<VersionFacts> facts = versionFacts(db, r.key.title, r.key.session);
        l.triage = stateOf(&r, facts);
        l.matches = !facts.empty();
        l.history = loadHistory(db, r.key);
        l.record = std::move(r);
        out.push_back(std::move(l));
    }
    return out;
}

}  // namespace cxr::triage
