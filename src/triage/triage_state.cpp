#include "triage/triage_state.h"

#include <array>
#include <utility>

namespace cxr::triage {
namespace {

constexpr std::array<std::pair<State, const char *>, 4> kNames{{
    {State::Open, "open"},
    {State::Resolved, "resolved"},
    {State::Ignored, "ignored"},
    {State::Regressed, "regressed"},
}};

// Whether crashes of f were seen after the record's decision: in the
// index's order of commits when the decision has one (crashes seen before
// the index kept one came before it), else by the clocks.
bool seenAfter(const VersionFacts &f, const TriageRecord &record) {
    if (record.decidedOrder) return f.lastOrder && *f.lastOrder > *record.decidedOrder;
    return f.lastSeen && *f.lastSeen > record.decidedAt;
}

// The lowest version at or after from with a crash seen after the record's
// decision.
std::optional<tree::Version> firstSeenSince(std::span<const VersionFacts> facts, tree::Version from,
                                            const TriageRecord &record) {
    std::optional<tree::Version> lowest;
    for (const VersionFacts &f : facts)
        if (f.version >= from && f.crashes > 0 && seenAfter(f, record) && (!lowest || f.version < *lowest))
            lowest = f.version;
    return lowest;
}

}  // namespace

const char *stateName(State state) {
    for (const auto &[s, name] : kNames)
        if (s == state) return name;
    return "open";
}

std::string stateText(const RowTriage &row) {
    std::string text = stateName(row.state);
    if (row.state == State::Resolved && row.fixedIn) text += " in " + tree::versionText(*row.fixedIn);
    if (row.state == State::Ignored && row.until) text += " until " + tree::versionText(*row.until);
    if (row.state == State::Regressed && row.regressedIn) {
        text += " in " + tree::versionText(*row.regressedIn);
        if (row.fixedIn) text += " (fixed in " + tree::versionText(*row.fixedIn) + ")";
    }
    return text;
}

std::optional<std::set<State>> parseStates(std::string_view text) {
    std::set<State> states;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        bool known = false;
        for (const auto &[s, n] : kNames)
            if (name == n) {
                states.insert(s);
                known = true;
            }
        if (!known) return std::nullopt;
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return states;
}

RowTriage stateOf(const TriageRecord *record, std::span<const VersionFacts> facts) {
    RowTriage row;
    if (record == nullptr) return row;
    row.bug = record->bug;
    row.note = record->note;
    switch (record->decision) {
        case Decision::Open:
            break;
        case Decision::Resolved:
            row.fixedIn = record->fixedIn;
            row.state = State::Resolved;
            if (record->fixedIn) {
                row.regressedIn = firstSeenSince(facts, *record->fixedIn, *record);
                if (row.regressedIn) row.state = State::Regressed;
            }
            break;
        case Decision::Ignored:
            row.until = record->until;
            row.state = State::Ignored;
            if (record->until && firstSeenSince(facts, *record->until, *record)) row.state = State::Open;
            break;
    }
    return row;
}

const TriageRecord *applyingRecord(std::span<const TriageRecord> records, std::string_view title,
                                   std::optional<uint16_t> session) {
    const TriageRecord *own = nullptr, *every = nullptr;
    for (const TriageRecord &r : records) {
        if (r.key.title != title) continue;
        if (!r.key.session)
            every = &r;
        else if (session && *r.key.session == *session)
            own = &r;
    }
    if (own && every) return every->decidedAt > own->decidedAt ? every : own;
    return own ? own : every;
}

RowTriage rowTriage(std::span<const TriageRecord> records, std::string_view title, std::optional<uint16_t> session,
                    std::span<const VersionFacts> facts) {
    return stateOf(applyingRecord(records, title, session), facts);
}

}  // namespace cxr::triage
