#include "cxrtop/top_triage.h"

#include <map>
#include <utility>
#include <vector>

namespace cxr::tool {

using cxr::triage::State;

void hideStates(cxr::index::TopSelection &sel, const cxr::triage::RowStates &states, const std::set<State> &shown) {
    if (shown.size() == 4) return;
    sel.hiddenTitle = [&states, shown](std::optional<uint16_t> session, const std::string &title) {
        return shown.count((session ? states.of(*session, title) : states.ofMerged(title)).state) == 0;
    };
}

void setTriage(cxr::index::TitleTable &table, const cxr::triage::RowStates &states) {
    for (cxr::index::TitleRow &row : table.rows)
        row.triage = table.acrossSessions ? states.ofMerged(row.title) : states.of(row.sessionType, row.title);
}

std::vector<cxr::tree::Version> firstVersions(const cxr::index::TitleTable &table,
                                              const cxr::index::TitleTable *allTime) {
    std::map<std::pair<uint16_t, std::string>, cxr::tree::Version> first;
    if (allTime)
        for (const cxr::index::TitleRow &r : allTime->rows) first[{r.sessionType, r.title}] = r.firstVersion();
    std::vector<cxr::tree::Version> out;
    for (const cxr::index::TitleRow &r : table.rows) {
        const auto it = first.find({r.sessionType, r.title});
        out.push_back(it != first.end() ? it->second : r.firstVersion());
    }
    return out;
}

cxr::triage::GateVerdict gateVerdict(const cxr::index::TitleTable &table, cxr::tree::Version version, double minShare,
                                     const std::vector<cxr::tree::Version> &first) {
    int64_t versionCrashes = 0;
    for (const cxr::index::VersionCount &v : table.versions)
        if (v.version == version) versionCrashes = v.count;
    std::vector<cxr::triage::GateRow> rows;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const cxr::index::TitleRow &r = table.rows[i];
        cxr::triage::GateRow g{r.triage, first.at(i), 0};
        for (const cxr::index::VersionCount &v : r.versions)
            if (v.version == version) g.crashesInVersion = v.count;
        rows.push_back(std::move(g));
    }
    return cxr::triage::checkGate(rows, version, versionCrashes, minShare);
}

}  // namespace cxr::tool
