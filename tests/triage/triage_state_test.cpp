// A row's triage state from its record and its crashes per version, which
// record applies to a row, and the release gate's verdict.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "triage/release_gate.h"
#include "triage/triage_state.h"

namespace {

using cxr::tree::Version;
using cxr::triage::Decision;
using cxr::triage::RowTriage;
using cxr::triage::State;
using cxr::triage::TriageRecord;
using cxr::triage::VersionFacts;

// Feeds hand-built records and crash facts to the triage functions and compares the state, text or
// verdict that comes back, without a database. A state rests on two comparisons: a crash's version
// against the one in the record, and the time it was last seen against the time of the decision.
// The tables therefore place their times just before, at and after this constant. The gate test
// skips that step and starts from finished states, so a failure there points at the gate's own
// rules.
constexpr int64_t kDecided = 1000;  // the time of the resolve or ignore

Version v(uint16_t major, uint16_t minor) { return {major, minor}; }

// Both times are set to kDecided, so a crash last seen at 1000 is not after the decision and one
// at 1001 is. Session 3 and PhysicsStep are the key that the record selection test looks up; it
// changes copies to get records that must not match.
TriageRecord record(Decision d, std::optional<Version> fixedIn = std::nullopt,
                    std::optional<Version> until = std::nullopt) {
    TriageRecord r;
    r.key.session = 3;
    r.key.title = "PhysicsStep";
    r.decision = d;
    r.fixedIn = fixedIn;
    r.until = until;
    r.decidedAt = r.changedAt = kDecided;
    return r;
}

TEST(TriageState, EveryTransitionFromTheRecordAndTheCrashesSeen) {
    // A crash overturns a decision only if its version is at or above the recorded one and it was
    // last seen strictly after the decision. For a resolve in 2.1 decided at 1000, version 2.1
    // seen at 1000 stays resolved, seen at 1001 it is regressed, and 2.0 seen at 1500 changes
    // nothing.
    struct Case {
        const char *what;
        std::optional<TriageRecord> record;
        // Each fact holds a version, its number of crashes and the time it was last seen. An empty
        // time cannot count as later than the decision.
        std::vector<VersionFacts> facts;
        State state;
        // Set only in the Regressed cases; in the others stateOf must leave it empty. With a
        // resolve in 2.0 and crashes of 2.0 at 995, 2.1 at 1005 and 2.3 at 1009, the first is too
        // early and the lower of the other two, 2.1, is reported.
        std::optional<Version> regressedIn;
    } cases[] = {
        {"no record", std::nullopt, {{v(1, 9), 4, kDecided + 50}}, State::Open, std::nullopt},
        {"reopened", record(Decision::Open), {{v(2, 1), 4, kDecided + 50}}, State::Open, std::nullopt},
        {"resolved, nothing since",
         record(Decision::Resolved, v(2, 1)),
         {{v(2, 1), 4, kDecided}},
         State::Resolved,
         std::nullopt},
        {"resolved, the fixed version seen since",
         record(Decision::Resolved, v(2, 1)),
         {{v(2, 1), 4, kDecided + 1}},
         State::Regressed,
         v(2, 1)},
        {"resolved, old clients keep crashing",
         record(Decision::Resolved, v(2, 1)),
         {{v(1, 0), 9, kDecided + 500}, {v(2, 0), 9, kDecided + 500}},
         State::Resolved,
         std::nullopt},
        {"resolved in 1.10, 1.9 seen since: numeric order",
         record(Decision::Resolved, v(1, 10)),
         {{v(1, 9), 3, kDecided + 5}},
         State::Resolved,
         std::nullopt},
        {"resolved in 1.9, 1.10 seen since: numeric order",
         record(Decision::Resolved, v(1, 9)),
         {{v(1, 10), 3, kDecided + 5}},
         State::Regressed,
         v(1, 10)},
        {"regressed in the lowest version seen since",
         record(Decision::Resolved, v(2, 0)),
         {{v(2, 0), 1, kDecided - 5}, {v(2, 1), 1, kDecided + 5}, {v(2, 3), 1, kDecided + 9}},
         State::Regressed,
         v(2, 1)},
        {"a later version seen only before the resolve",
         record(Decision::Resolved, v(2, 0)),
         {{v(3, 0), 7, kDecided - 1}},
         State::Resolved,
         std::nullopt},
        {"ignored forever", record(Decision::Ignored), {{v(9, 9), 1, kDecided + 99}}, State::Ignored, std::nullopt},
        {"ignored until 3.0, 2.9 seen since",
         record(Decision::Ignored, std::nullopt, v(3, 0)),
         {{v(2, 9), 1, kDecided + 9}},
         State::Ignored,
         std::nullopt},
        {"ignored until 3.0, 3.0 seen since",
         record(Decision::Ignored, std::nullopt, v(3, 0)),
         {{v(3, 0), 1, kDecided + 9}},
         State::Open,
         std::nullopt},
        {"ignored until 3.0, 3.0 seen before the ignore",
         record(Decision::Ignored, std::nullopt, v(3, 0)),
         {{v(3, 0), 1, kDecided}},
         State::Ignored,
         std::nullopt},
        {"a version without a time seen",
         record(Decision::Resolved, v(2, 1)),
         {{v(2, 1), 1, std::nullopt}},
         State::Resolved,
         std::nullopt},
    };
    for (const Case &c : cases) {
        // A null pointer stands for a row without a record. Otherwise the pointer leads into the
        // table, which outlives the call.
        const RowTriage t = cxr::triage::stateOf(c.record ? &*c.record : nullptr, c.facts);
        EXPECT_EQ(t.state, c.state) << c.what;
        EXPECT_EQ(t.regressedIn, c.regressedIn) << c.what;
    }
}

TEST(TriageState, AfterTheDecisionIsInTheIndexsOrderOfCommitsWhateverTheTimes) {
    TriageRecord resolved = record(Decision::Resolved, v(2, 0));
    resolved.decidedOrder = 7;
    TriageRecord ignored = record(Decision::Ignored, std::nullopt, v(2, 0));
    ignored.decidedOrder = 7;
    struct Case {
        const char *what;
        VersionFacts facts;
        State resolvedState, ignoredState;
    } cases[] = {
        {"indexed before, by a clock ahead", {v(2, 0), 1, kDecided + 3600, 7}, State::Resolved, State::Ignored},
        {"indexed after, by a clock behind", {v(2, 0), 1, kDecided - 3600, 8}, State::Regressed, State::Open},
        {"indexed before the index kept an order",
         {v(2, 0), 1, kDecided + 5, std::nullopt},
         State::Resolved,
         State::Ignored},
    };
    for (const Case &c : cases) {
        const std::vector<VersionFacts> facts{c.facts};
        EXPECT_EQ(cxr::triage::stateOf(&resolved, facts).state, c.resolvedState) << c.what;
        EXPECT_EQ(cxr::triage::stateOf(&ignored, facts).state, c.ignoredState) << c.what;
    }
    // A decision from before the index kept an order goes by the times.
    const TriageRecord old = record(Decision::Resolved, v(2, 0));
    const std::vector<VersionFacts> later{{v(2, 0), 1, kDecided + 5, 3}};
    EXPECT_EQ(cxr::triage::stateOf(&old, later).state, State::Regressed);
}

TEST(TriageState, ShowsTheRecordsVersionsBugAndNote) {
    TriageRecord r = record(Decision::Resolved, v(1, 10));
    r.bug = "https://bugs.example.org/7";
    r.note = "needs the new allocator";
    // Version 1.11 is above 1.10 and was seen at 1001, one past the decision, so the resolved
    // record shows as regressed.
    const std::vector<VersionFacts> facts{{v(1, 11), 2, kDecided + 1}};
    const RowTriage t = cxr::triage::stateOf(&r, facts);
    EXPECT_EQ(t.fixedIn, v(1, 10));
    EXPECT_EQ(t.bug, r.bug);
    EXPECT_EQ(t.note, r.note);
    EXPECT_EQ(cxr::triage::stateText(t), "regressed in 1.11 (fixed in 1.10)");
    // The same record without crashes reads as resolved: the regression is worked out from the
    // facts on each call and not kept in the record.
    EXPECT_EQ(cxr::triage::stateText(cxr::triage::stateOf(&r, {})), "resolved in 1.10");
    const TriageRecord ignored = record(Decision::Ignored, std::nullopt, v(3, 0));
    EXPECT_EQ(cxr::triage::stateText(cxr::triage::stateOf(&ignored, {})), "ignored until 3.0");
}

TEST(TriageState, TheRecordDecidedLastAppliesAndAMergedRowTakesOnlyTheOneOfEverySession) {
    TriageRecord own = record(Decision::Resolved, v(2, 0));
    TriageRecord every = record(Decision::Ignored);
    // A key without a session stands for every session type.
    every.key.session.reset();
    // This record and otherSession keep decidedAt at 1000, later than any time in the table below.
    // A choice by time alone, without matching title and session first, would pick one of them and
    // fail.
    TriageRecord otherTitle = record(Decision::Ignored);
    otherTitle.key.title = "RenderFrame";
    TriageRecord otherSession = record(Decision::Ignored);
    otherSession.key.session = 4;

    struct Case {
        const char *what;
        // Zero means never decided, so a record that holds just a note loses to one with a
        // decision.
        int64_t ownDecided, everyDecided;
        // Empty asks for the row merged over every session type.
        std::optional<uint16_t> session;
        const TriageRecord *expected;
    } cases[] = {
        {"own record newer", 20, 10, 3, &own},
        {"own record with a note only, never decided", 0, 10, 3, &every},
        {"every-session record newer", 10, 20, 3, &every},
        {"a tie keeps the session type's own", 10, 10, 3, &own},
        {"another session type: only the every-session record", 20, 10, 5, &every},
        {"the merged row", 20, 10, std::nullopt, &every},
    };
    for (const Case &c : cases) {
        // The times must be set before the next lines copy the records into the vector; a later
        // change to own or every would not reach the copies.
        own.decidedAt = c.ownDecided;
        every.decidedAt = c.everyDecided;
        const std::vector<TriageRecord> records{otherTitle, own, otherSession, every};
        const TriageRecord *got = cxr::triage::applyingRecord(records, "PhysicsStep", c.session);
        // Stops the test here on null, since the checks below dereference the pointer. They
        // compare key and decision, not addresses, because the result is expected among the copies
        // and not at own or every.
        ASSERT_NE(got, nullptr) << c.what;
        EXPECT_EQ(got->key, c.expected->key) << c.what;
        EXPECT_EQ(got->decision, c.expected->decision) << c.what;
    }
    const std::vector<TriageRecord> onlyOwn{own};
    // A session type's own record applies neither to the merged row nor to another session type,
    // and with nothing left the result is null.
    EXPECT_EQ(cxr::triage::applyingRecord(onlyOwn, "PhysicsStep", std::nullopt), nullptr);
    EXPECT_EQ(cxr::triage::applyingRecord(onlyOwn, "PhysicsStep", 4), nullptr);
    // A title without a record comes out as open through the same path as the "no record" case.
    EXPECT_EQ(cxr::triage::rowTriage(onlyOwn, "Other", 3, {}).state, State::Open);
}

TEST(TriageState, ParsesListsOfStates) {
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // another macro argument.
    EXPECT_EQ(cxr::triage::parseStates("open,regressed"), (std::set<State>{State::Open, State::Regressed}));
    EXPECT_EQ(cxr::triage::parseStates("ignored"), std::set<State>{State::Ignored});
    // One bad name or empty element refuses the whole list; names are case-sensitive and separated
    // by a comma alone.
    for (const char *bad : {"", "open,", ",open", "Open", "open,closed", "open regressed"})
        EXPECT_FALSE(cxr::triage::parseStates(bad)) << bad;
}

TEST(ReleaseGate, FailsOnARegressionReachingTheVersionOrANewRowAtTheShare) {
    using cxr::triage::GateReason;
    using cxr::triage::GateRow;
    // Fills in just the state and the regressed version, which the rows below vary.
    auto triage = [](State s, std::optional<Version> regressedIn = std::nullopt) {
        RowTriage t;
        t.state = s;
        t.regressedIn = regressedIn;
        return t;
    };
    const Version gated = v(2, 1);
    // The second value decides whether a row is new, by being the gated version; the third is its
    // crashes, measured against the 1000 passed below. Row 0 has half of them but is not new, row
    // 1 has 9 / 1000 = 0.009 and stays under the limit of 0.01, and row 2 has exactly 0.01 and
    // fails.
    const std::vector<GateRow> rows{
        {triage(State::Open), v(1, 0), 500},              // 0: old, large
        {triage(State::Open), gated, 9},                  // 1: new, 0.9 %
        {triage(State::Open), gated, 10},                 // 2: new, 1 %
        {triage(State::Ignored), gated, 400},             // 3: new, ignored
        {triage(State::Resolved), gated, 50},             // 4: new, resolved
        {triage(State::Regressed, v(2, 0)), v(1, 0), 0},  // 5: regressed before 2.1
        {triage(State::Regressed, v(2, 2)), v(1, 0), 3},  // 6: regressed after 2.1
        {triage(State::Regressed, v(2, 1)), gated, 1},    // 7: new and regressed in it
    };
    const auto verdict = cxr::triage::checkGate(rows, gated, 1000, 0.01);
    EXPECT_FALSE(verdict.passed());
    // Stops the test before the indexing below if the count differs. Findings keep the order of
    // the rows.
    ASSERT_EQ(verdict.findings.size(), 3u);
    EXPECT_EQ(verdict.findings[0].row, 2u);
    EXPECT_EQ(verdict.findings[0].reason, GateReason::New);
    EXPECT_DOUBLE_EQ(verdict.findings[0].share, 0.01);
    // A regression in 2.0 still reaches 2.1, even with no crash counted for the gated version,
    // while row 6 regressed in 2.2 and is left out.
    EXPECT_EQ(verdict.findings[1].row, 5u);
    EXPECT_EQ(verdict.findings[1].reason, GateReason::Regressed);
    // Row 7 is new as well, but 1 / 1000 is under the share, so it is reported once, for its
    // regression.
    EXPECT_EQ(verdict.findings[2].row, 7u);
    EXPECT_EQ(verdict.findings[2].reason, GateReason::Regressed);
    EXPECT_EQ(cxr::triage::verdictLine(verdict),
              "gate 2.1: failed: 2 regressed rows, 1 new row at 1% or more of its crashes (1000 crashes of the "
              "version)");

    // A higher share passes what is left once the regressions are gone.
    const std::vector<GateRow> fine(rows.begin(), rows.begin() + 5);
    // Rows 0 to 4 hold no regression, and row 2 with its 1 % is now under the 5 % limit.
    const auto passed = cxr::triage::checkGate(fine, gated, 1000, 0.05);
    EXPECT_TRUE(passed.passed());
    EXPECT_EQ(cxr::triage::verdictLine(passed),
              "gate 2.1: passed: no regressed row, no new row at 5% or more of its crashes (1000 crashes of the "
              "version)");
    // A version without a crash has no new row.
    EXPECT_TRUE(cxr::triage::checkGate(fine, v(9, 0), 0, 0.0).passed());
}

}  // namespace
