// Grouping the buckets of the top-crashers table by title.
#include "query/title_groups.h"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "ingest/index_checks.h"
#include "ingest/schema.h"
#include "query/row_samples.h"
#include "title/title_maker.h"
#include "tree/placeholders.h"

namespace cxr::index {
namespace {

using tree::Version;

// The key a bucket is grouped under: its title, or for a bucket that has
// none yet its top frame, as a title made without rules reads.
std::string groupTitle(const TopRow &r) {
    if (r.title) return *r.title;
    const std::vector<cxr::StackFrame> &stack = r.figures.stack;
    if (stack.empty()) return tree::kEmptyStack;
    return title::frameText(stack.front().module.value_or(std::string()), stack.front().offset);
}

void addCounts(std::map<std::string, int64_t> &into, const std::vector<NamedCount> &counts) {
    for (const NamedCount &c : counts) addCount("", into[c.name], c.count);
}

std::vector<NamedCount> listOf(const std::map<std::string, int64_t> &counts) {
    std::vector<NamedCount> out;
    for (const auto &[name, n] : counts) out.push_back({name, n});
    return out;
}

// The figures of a title's buckets, oldest first: sums, merged
// breakdowns, the first comments.
Figures summed(const std::vector<const TopRow *> &buckets, int64_t totalCrashes) {
    Figures f;
    std::map<std::string, int64_t> codes, platforms, languages, adapters, systems;
    for (const TopRow *b : buckets) {
        const Figures &g = b->figures;
        addCount("", f.count, g.count);
        addCount("", f.frames, g.frames);
        addCount("", f.damaged, g.damaged);
        if (g.firstSeen && (!f.firstSeen || *g.firstSeen < *f.firstSeen)) f.firstSeen = g.firstSeen;
        if (g.lastSeen && (!f.lastSeen || *g.lastSeen > *f.lastSeen)) f.lastSeen = g.lastSeen;
        addCounts(codes, g.codes);
        addCounts(platforms, g.platforms);
        addCounts(languages, g.languages);
        addCounts(adapters, g.adapters);
        addCounts(systems, g.systems);
        for (const std::string &c : g.comments)
            if (f.comments.size() < static_cast<std::size_t>(kCommentsKept)) f.comments.push_back(c);
    }
    f.codes = listOf(codes);
    f.platforms = listOf(platforms);
    f.languages = listOf(languages);
    f.adapters = listOf(adapters);
    f.systems = listOf(systems);
    sortBreakdowns(f);
    f.share = shareOf(f.count, totalCrashes);
    return f;
}

TitleRow makeRow(uint16_t session, const std::string &title, std::vector<const TopRow *> buckets,
                 const std::map<Version, int64_t> &versionTotals, int64_t totalCrashes) {
    TitleRow row;
    row.sessionType = session;
    row.title = title;
    // Oldest bucket first: comments keep the order they came in.
    sortOldestFirst(buckets);
    std::set<uint32_t> signatures;
    std::map<Version, int64_t> versions;
    std::map<uint16_t, int64_t> sessions;
    for (const TopRow *b : buckets) {
        signatures.insert(b->signature);
        addCount("", versions[b->version()], b->figures.count);
        addCount("", sessions[b->sessionType], b->figures.count);
    }
    row.signatures.assign(signatures.begin(), signatures.end());
    for (const auto &[s, n] : sessions) row.sessionTypes.push_back({s, n});
    row.figures = summed(buckets, totalCrashes);

    const TopRow *sample = sampleBucket(buckets, versions.rbegin()->first);
    row.figures.sample = sample->latest;
    row.figures.code = sample->figures.code;
    row.figures.codeName = sample->figures.codeName;
    row.figures.stack = sample->figures.stack;
    row.figures.samples = rowSamples(versions, [&](Version v) { return latestOfVersion(buckets, v); });
    setVersionFigures(row, versions, versionTotals);
    return row;
}

}  // namespace

double shareOf(int64_t part, int64_t whole) {
    return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

void sortOldestFirst(std::vector<const TopRow *> &buckets) {
    std::sort(buckets.begin(), buckets.end(), [](const TopRow *a, const TopRow *b) {
        return std::make_tuple(a->figures.firstSeen.value_or(INT64_MAX), a->major, a->minor, a->signature,
                               a->sessionType) < std::make_tuple(b->figures.firstSeen.value_or(INT64_MAX), b->major,
                                                                 b->minor, b->signature, b->sessionType);
    });
}

const TopRow *latestOfVersion(const std::vector<const TopRow *> &oldestFirst, Version version) {
    const TopRow *latest = nullptr;
    for (const TopRow *b : oldestFirst) {
        if (b->version() != version || !b->latest) continue;
        if (latest == nullptr ||
            b->figures.lastSeen.value_or(INT64_MIN) >= latest->figures.lastSeen.value_or(INT64_MIN))
            latest = b;
    }
    return latest;
}

const TopRow *sampleBucket(const std::vector<const TopRow *> &oldestFirst, Version last) {
    const TopRow *sample = latestOfVersion(oldestFirst, last);
    return sample != nullptr ? sample : oldestFirst.back();
}

void setVersionFigures(TitleRow &row, const std::map<Version, int64_t> &versions,
                       const std::map<Version, int64_t> &versionTotals) {
    row.versions.clear();
    for (const auto &[v, n] : versions) row.versions.push_back({v, n});
    // Against the versions of the selection (of this session type).
    const Version newest = versionTotals.rbegin()->first;
    row.isNew = versions.begin()->first == newest;
    row.gone = versions.find(newest) == versions.end();
    row.delta.reset();
    if (versionTotals.size() >= 2) {
        const Version previous = std::prev(versionTotals.end(), 2)->first;
        auto countIn = [&](const Version &v) {
            const auto it = versions.find(v);
            return it == versions.end() ? int64_t{0} : it->second;
        };
        row.delta = 100.0 * (shareOf(countIn(newest), versionTotals.at(newest)) -
                             shareOf(countIn(previous), versionTotals.at(previous)));
    }
}

int64_t rankTitles(std::vector<TitleRank> &titles, int64_t limit, const TitleFilter &hidden, bool acrossSessions) {
    if (hidden)
        std::erase_if(titles, [&](const TitleRank &t) {
            return hidden(acrossSessions ? std::nullopt : std::optional<uint16_t>(t.session), t.title);
        });
    std::sort(titles.begin(), titles.end(), [](const TitleRank &a, const TitleRank &b) {
        return std::tie(b.count, a.title, a.session) < std::tie(a.count, b.title, b.session);
    });
    const auto before = static_cast<int64_t>(titles.size());
    if (limit > 0 && titles.size() > static_cast<std::size_t>(limit)) titles.resize(static_cast<std::size_t>(limit));
    return before;
}

TitleTable groupByTitle(const TopTable &buckets, int64_t limit, const DetailLoader &loadDetails,
                        const TitleFilter &hidden, bool acrossSessions) {
    std::map<uint16_t, std::map<Version, int64_t>> versionTotals;
    std::map<Version, int64_t> perVersion;
    std::map<std::pair<uint16_t, std::string>, std::vector<std::size_t>> byKey;  // members, into buckets.rows
    std::map<std::pair<uint16_t, std::string>, int64_t> counts;
    for (std::size_t i = 0; i < buckets.rows.size(); ++i) {
        const TopRow &r = buckets.rows[i];
        addCount("", versionTotals[r.sessionType][r.version()], r.figures.count);
        addCount("", perVersion[r.version()], r.figures.count);
        const std::pair<uint16_t, std::string> key{acrossSessions ? uint16_t{0} : r.sessionType, groupTitle(r)};
        addCount("", counts[key], r.figures.count);
        byKey[key].push_back(i);
    }
    // Ranked by crashes, then title, then session type.
    std::vector<TitleRank> ranked;
    for (const auto &[key, n] : counts) ranked.push_back({key.first, key.second, n});
    const int64_t rowsInSelection = rankTitles(ranked, limit, hidden, acrossSessions);

    // The buckets of the rows shown, with their details.
    std::vector<TopRow> members;
    for (const TitleRank &g : ranked)
        for (std::size_t i : byKey.at({g.session, g.title})) members.push_back(buckets.rows[i]);
    if (loadDetails) loadDetails(members);

    TitleTable table;
    table.totals = buckets.totals;
    table.stuck = buckets.stuck;
    table.rowsInSelection = rowsInSelection;
    table.acrossSessions = acrossSessions;
    for (const auto &[v, n] : perVersion) table.versions.push_back({v, n});
    std::size_t next = 0;
    for (const TitleRank &g : ranked) {
        std::vector<const TopRow *> rows;
        for (std::size_t k = 0; k < byKey.at({g.session, g.title}).size(); ++k) rows.push_back(&members[next++]);
        table.rows.push_back(makeRow(g.session, g.title, std::move(rows),
                                     acrossSessions ? perVersion : versionTotals.at(g.session),
                                     buckets.totals.crashes));
        table.rows.back().rank = static_cast<int64_t>(table.rows.size());
    }
    return table;
}

}  // namespace cxr::index
