#include "triage/row_states.h"

#include <algorithm>
#include <optional>
#include <span>

#include "ingest/index_checks.h"
#include "triage/crash_facts.h"
#include "triage/triage_store.h"

namespace cxr::triage {
namespace {

// The facts of a title's row merged over every session type: the crashes
// of each version summed, the last time seen and the last commit that
// saw them the latest.
std::vector<VersionFacts> mergedFacts(const std::string &dbName,
                                      const std::map<uint16_t, std::vector<VersionFacts>> &rows) {
    std::map<tree::Version, VersionFacts> byVersion;
    for (const auto &[session, facts] : rows)
        for (const VersionFacts &f : facts) {
            VersionFacts &m = byVersion[f.version];
            m.version = f.version;
            m.crashes = index::checkedSum(dbName, m.crashes, f.crashes);
            if (f.lastSeen && (!m.lastSeen || *f.lastSeen > *m.lastSeen)) m.lastSeen = f.lastSeen;
            if (f.lastOrder && (!m.lastOrder || *f.lastOrder > *m.lastOrder)) m.lastOrder = f.lastOrder;
        }
    std::vector<VersionFacts> out;
    for (const auto &[v, f] : byVersion) out.push_back(f);
    return out;
}

}  // namespace

RowStates RowStates::load(db::Database &db) {
    std::vector<TriageRecord> records = loadRecords(db);
    // A title's records side by side, so that each row weighs only its own.
    std::stable_sort(records.begin(), records.end(),
                     [](const TriageRecord &a, const TriageRecord &b) { return a.key.title < b.key.title; });
    const TitleFacts facts = recordedTitleFacts(db);
    const std::map<uint16_t, std::vector<VersionFacts>> unindexed;
    const std::vector<VersionFacts> none;
    RowStates states;
    for (auto first = records.begin(); first != records.end();) {
        const std::string &title = first->key.title;
        const auto last =
            std::find_if(first, records.end(), [&](const TriageRecord &r) { return r.key.title != title; });
        const std::span<const TriageRecord> own(first, last);
        const auto found = facts.find(title);
        const auto &rows = found == facts.end() ? unindexed : found->second;
        // A record of one session type applies to that row, indexed or
        // not; one of every session type to the title's row in each
        // session type that has it, and to the merged row.
        for (const TriageRecord &r : own) {
            if (r.key.session) {
                const auto row = rows.find(*r.key.session);
                states.rows_[title][*r.key.session] =
                    rowTriage(own, title, r.key.session, row == rows.end() ? none : row->second);
                continue;
            }
            for (const auto &[session, rowFacts] : rows)
                states.rows_[title][session] = rowTriage(own, title, session, rowFacts);
            states.merged_[title] = rowTriage(own, title, std::nullopt, mergedFacts(db.name(), rows));
        }
        first = last;
    }
    return states;
}

RowTriage RowStates::ofMerged(const std::string &title) const {
    const auto it = merged_.find(title);
    return it == merged_.end() ? RowTriage{} : it->second;
}

RowTriage RowStates::of(uint16_t session, const std::string &title) const {
    const auto it = rows_.find(title);
    if (it == rows_.end()) return RowTriage{};
    const auto row = it->second.find(session);
    return row == it->second.end() ? RowTriage{} : row->second;
}

}  // namespace cxr::triage
