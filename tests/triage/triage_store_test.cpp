// The triage records as the index stores them: each action one record
// change and one history row, the history newest first, the crashes per
// version a row's state is computed from, the states of every row a record
// applies to, the row a command names, and a damaged record reported.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/sqlite_database.h"
#include "ingest/index_checks.h"
#include "ingest/schema.h"
#include "support/temp_dir.h"
#include "triage/crash_facts.h"
#include "triage/record_list.h"
#include "triage/row_lookup.h"
#include "triage/row_states.h"
#include "triage/triage_action.h"
#include "triage/triage_store.h"

namespace {

using cxr::triage::Decision;
using cxr::triage::RowKey;
using cxr::triage::State;

class TriageStore : public ::testing::Test {
protected:
    // Declared before db, so it is destroyed after it: the database is closed before its directory
    // object goes away.
    cxr::test::TempDir dir;
    std::unique_ptr<cxr::db::Database> db = cxr::db::openSqlite(dir.file("index.db"), cxr::db::OpenMode::Create);
    // Gives each file row its own id and, through "f" and the number, its own path.
    int64_t nextFile = 1;

    // Creates the tables before any test body runs; crash() and act() both write to them.
    void SetUp() override { cxr::index::openSchema(*db, true); }

    // A bucket with a title and one file of crashes last seen at seen, in a
    // commit of its own as an indexing run makes it.
    void crash(uint16_t session, uint16_t major, uint16_t minor, uint32_t signature, const std::string &title,
               int64_t count, int64_t seen) {
        db->prepare(
              "INSERT INTO buckets (session_type, major, minor, signature, title) VALUES ($1, $2, $3, $4, $5)"
              " ON CONFLICT (session_type, major, minor, signature) DO NOTHING")
            ->with(session, major, minor, signature, title)
            .run();
        const int64_t id = nextFile++;
        db->prepare(
              "INSERT INTO files (id, source, path, session_type, major, minor, signature, device, inode,"
              " indexed_to, length_seen, frames, count, damaged, comments, first_seen, last_seen, seen_order)"
              " VALUES ($1, 'here', $2, $3, $4, $5, $6, 0, 0, 0, 0, 1, $7, 0, 0, $8, $9,"
              " (SELECT CAST(value AS BIGINT) + 1 FROM meta WHERE name = $10))")
            ->with(id, "f" + std::to_string(id), session, major, minor, signature, count, seen, seen,
                   cxr::index::kCommitOrderKey)
            .run();
        db->prepare("UPDATE meta SET value = CAST(CAST(value AS BIGINT) + 1 AS TEXT) WHERE name = $1")
            ->with(cxr::index::kCommitOrderKey)
            .run();
    }

    cxr::triage::TriageRecord act(const RowKey &key, cxr::triage::ActionWords words, int64_t now,
                                  const std::string &user = "alice") {
        // changeOf runs first and throws on words that do not fit, so a refused action never
        // reaches the database.
        return cxr::triage::applyChange(*db, key, cxr::triage::changeOf(words), now, user);
    }
};

TEST_F(TriageStore, EachActionChangesTheRecordAndAddsItsHistoryNewestFirst) {
    const RowKey key{3, "PhysicsStep"};
    // The words are the action, then the values of --in, --until, --bug and --note. Empty braces
    // mean the option was not given, which differs from an option given with an empty text.
    act(key, {"resolve", "2.1", {}, "https://bugs.example.org/1", {}}, 100);
    act(key, {"note", {}, {}, {}, "still seen on old drivers"}, 200, "bob");
    auto r = cxr::triage::loadRecord(*db, key);
    // Ends the test if no record was stored, since the lines below dereference it.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->decision, Decision::Resolved);
    EXPECT_EQ(r->fixedIn, (cxr::tree::Version{2, 1}));
    EXPECT_EQ(r->decidedAt, 100);  // a note is no decision
    EXPECT_EQ(r->changedAt, 200);
    EXPECT_EQ(r->bug, "https://bugs.example.org/1");
    EXPECT_EQ(r->note, "still seen on old drivers");

    act(key, {"ignore", {}, "3.0", "", {}}, 300);
    r = cxr::triage::loadRecord(*db, key);
    EXPECT_EQ(r->decision, Decision::Ignored);
    // The new decision replaces the old one whole: the fixed version of the resolve goes when the
    // ignore sets its own until version.
    EXPECT_FALSE(r->fixedIn);
    EXPECT_EQ(r->until, (cxr::tree::Version{3, 0}));
    EXPECT_FALSE(r->bug);  // an empty --bug removes it
    EXPECT_EQ(r->decidedAt, 300);
    act(key, {"reopen", {}, {}, {}, {}}, 300, "carol");  // the same second: still after

    const auto history = cxr::triage::loadHistory(*db, key);
    // One row per action, four in all. The last two share the time 300, so time alone cannot put
    // the reopen first.
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0].at, 300);
    EXPECT_EQ(history[0].user, "carol");
    EXPECT_EQ(history[0].action, "reopen");
    // The trailing blank belongs to the text: the option is written with its empty value, so the
    // history shows that the bug was removed.
    EXPECT_EQ(history[1].action, "ignore --until 3.0 --bug ");
    EXPECT_EQ(history[2].user, "bob");
    EXPECT_EQ(history[2].action, "note --note still seen on old drivers");
    EXPECT_EQ(history[3].at, 100);
    EXPECT_EQ(history[3].action, "resolve --in 2.1 --bug https://bugs.example.org/1");

    // The record of every session type is apart from the session type's.
    act({std::nullopt, "PhysicsStep"}, {"ignore", {}, {}, {}, {}}, 400);
    // The two records share a title and differ only in the session part of the key, which must
    // keep both them and their histories apart.
    EXPECT_EQ(cxr::triage::loadRecords(*db).size(), 2u);
    EXPECT_EQ(cxr::triage::loadHistory(*db, {std::nullopt, "PhysicsStep"}).size(), 1u);
}

TEST_F(TriageStore, ActionsWithOptionsThatDoNotGoTogetherAreRefused) {
    using W = cxr::triage::ActionWords;
    // In order: a resolve without a version, with half of one and with an until; an ignore with a
    // fixed version and with a malformed one; a reopen with a version; a note without text; a link
    // without a bug; and an unknown action.
    for (const W &w :
         {W{"resolve", {}, {}, {}, {}}, W{"resolve", "2", {}, {}, {}}, W{"resolve", "2.1", "3.0", {}, {}},
          W{"ignore", "2.1", {}, {}, {}}, W{"ignore", {}, "3.x", {}, {}}, W{"reopen", "1.0", {}, {}, {}},
          W{"note", {}, {}, "https://x.example", {}}, W{"link", {}, {}, {}, "text"}, W{"close", {}, {}, {}, {}}})
        EXPECT_THROW(cxr::triage::changeOf(w), cxr::triage::ActionError) << w.action;
    // A link may carry a note too. Its empty decision marks a change that decides nothing, as with
    // the note in the test above.
    EXPECT_EQ(cxr::triage::changeOf(W{"link", {}, {}, "https://x.example", "why"}).decision, std::nullopt);
}

TEST_F(TriageStore, StatesComeFromTheCrashesSeenAfterTheDecision) {
    // The first two rows belong to session 3 and PhysicsStep. The other two differ in session or
    // title and must stay out of that row's facts.
    crash(3, 1, 9, 0x11, "PhysicsStep", 4, 50);
    crash(3, 1, 10, 0x12, "PhysicsStep", 2, 50);
    crash(4, 1, 10, 0x13, "PhysicsStep", 7, 50);
    crash(3, 1, 9, 0x14, "RenderFrame", 1, 50);
    act({3, "PhysicsStep"}, {"resolve", "1.10", {}, {}, {}}, 100);

    auto facts = cxr::triage::versionFacts(*db, "PhysicsStep", 3);
    ASSERT_EQ(facts.size(), 2u);
    // Versions come in numeric order, 1.9 before 1.10, which a sort by text would reverse.
    EXPECT_EQ(facts[0].version, (cxr::tree::Version{1, 9}));
    EXPECT_EQ(facts[1].version, (cxr::tree::Version{1, 10}));
    EXPECT_EQ(facts[1].crashes, 2);
    // Without a session the counts of all session types are added up: 2 from session 3 and 7 from
    // session 4 make 9 for version 1.10.
    EXPECT_EQ(cxr::triage::versionFacts(*db, "PhysicsStep", std::nullopt)[1].crashes, 9);
    EXPECT_EQ(cxr::triage::RowStates::load(*db).of(3, "PhysicsStep").state, State::Resolved);

    // Old clients crash again after the resolve: still resolved.
    crash(3, 1, 9, 0x15, "PhysicsStep", 3, 150);
    EXPECT_EQ(cxr::triage::RowStates::load(*db).of(3, "PhysicsStep").state, State::Resolved);
    // The fixed version crashes after the resolve: regressed in it, and
    // the other session type's row, without a record, stays open.
    crash(3, 1, 10, 0x16, "PhysicsStep", 1, 150);
    // Version 1.10 of session 3 now has files seen at 50 and at 150. The later one counts, and 150
    // is after the resolve at 100.
    const auto states = cxr::triage::RowStates::load(*db);
    EXPECT_EQ(states.of(3, "PhysicsStep").state, State::Regressed);
    EXPECT_EQ(states.of(3, "PhysicsStep").regressedIn, (cxr::tree::Version{1, 10}));
    EXPECT_EQ(states.of(4, "PhysicsStep").state, State::Open);
    EXPECT_EQ(states.of(3, "RenderFrame").state, State::Open);

    // A record of every session type applies to each session type's row.
    act({std::nullopt, "PhysicsStep"}, {"ignore", {}, "2.0", {}, {}}, 200);
    EXPECT_EQ(cxr::triage::RowStates::load(*db).of(4, "PhysicsStep").state, State::Ignored);
    // The record for every session type was decided at 200, after session 3's own at 100, so it
    // also takes over the row that was regressed.
    EXPECT_EQ(cxr::triage::RowStates::load(*db).of(3, "PhysicsStep").state, State::Ignored);
    // Meets both conditions that end the ignore: version 2.0 is the until version, and 250 is
    // after the decision at 200.
    crash(4, 2, 0, 0x17, "PhysicsStep", 1, 250);
    EXPECT_EQ(cxr::triage::RowStates::load(*db).of(4, "PhysicsStep").state, State::Open);

    // The row merged over every session type takes only the record of
    // every session type, with every session type's crashes.
    act({std::nullopt, "PhysicsStep"}, {"resolve", "2.0", {}, {}, {}}, 300);
    // Decided later than the resolve above, yet it must not reach the merged row, since it belongs
    // to session 3 alone.
    act({3, "PhysicsStep"}, {"ignore", {}, {}, {}, {}}, 310);
    EXPECT_EQ(cxr::triage::RowStates::load(*db).ofMerged("PhysicsStep").state, State::Resolved);
    // Version 2.1 is above the fixed 2.0 and 350 is after 300, so the merged row regresses.
    // Session 3 keeps its own record, the later of the two at 310.
    crash(4, 2, 1, 0x18, "PhysicsStep", 1, 350);
    const auto later = cxr::triage::RowStates::load(*db);
    EXPECT_EQ(later.ofMerged("PhysicsStep").state, State::Regressed);
    EXPECT_EQ(later.ofMerged("PhysicsStep").regressedIn, (cxr::tree::Version{2, 1}));
    EXPECT_EQ(later.of(3, "PhysicsStep").state, State::Ignored);
    EXPECT_EQ(later.ofMerged("RenderFrame").state, State::Open);
}

TEST_F(TriageStore, ARecordWhoseTitleNoCrashHasIsListedAsNotMatching) {
    crash(3, 1, 0, 0x21, "PhysicsStep", 1, 50);
    act({3, "PhysicsStep"}, {"resolve", "1.0", {}, {}, {}}, 100);
    act({3, "PhysicsStep"}, {"note", {}, {}, {}, "x"}, 110);
    // Renames every bucket while the record keeps the old title in its key, so no crash matches it
    // any more.
    db->exec("UPDATE buckets SET title = 'Physics::Step'");  // the rules changed
    const auto listed = cxr::triage::listRecords(*db);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].matches);
    // With no crash left under the old title nothing can count as a regression, and the decision
    // stands as recorded.
    EXPECT_EQ(listed[0].triage.state, State::Resolved);
    ASSERT_EQ(listed[0].history.size(), 2u);
    EXPECT_EQ(listed[0].history[0].at, 110);
}

TEST_F(TriageStore, NamesARowByTitleOrSignature) {
    // The first signature has the same title in sessions 3 and 5; the second has RenderFrame in
    // session 3 and Other in session 5. The lookups below rest on this difference.
    crash(3, 1, 0, 0xC1752115, "PhysicsStep", 1, 50);
    crash(5, 2, 0, 0xC1752115, "PhysicsStep", 1, 50);
    crash(3, 1, 0, 0x0000BEEF, "RenderFrame", 1, 50);
    crash(5, 1, 0, 0x0000BEEF, "Other", 1, 50);
    using R = cxr::triage::RowRequest;
    // No session is given, but the title occurs in session 3 alone, so the key can be completed.
    EXPECT_EQ(cxr::triage::lookupRow(*db, R{"RenderFrame", {}, false}), (RowKey{3, "RenderFrame"}));
    EXPECT_EQ(cxr::triage::lookupRow(*db, R{"PhysicsStep", 5, false}), (RowKey{5, "PhysicsStep"}));
    // The last value asks for the row of every session type, so a title found in two of them is no
    // longer ambiguous.
    EXPECT_EQ(cxr::triage::lookupRow(*db, R{"PhysicsStep", {}, true}), (RowKey{std::nullopt, "PhysicsStep"}));
    // Text in the form of a signature is turned into the title of its buckets, and both buckets
    // here agree on it.
    EXPECT_EQ(cxr::triage::lookupRow(*db, R{"C175-2115", {}, true}), (RowKey{std::nullopt, "PhysicsStep"}));
    // The session settles which of the signature's two titles is meant.
    EXPECT_EQ(cxr::triage::lookupRow(*db, R{"0000-BEEF", 5, false}), (RowKey{5, "Other"}));
    // A request that fits no row or more than one must throw, not pick one. Asking for every
    // session type does not help a title that is unknown.
    for (const R &bad : {R{"PhysicsStep", {}, false},  // in two session types
                         R{"Nothing", {}, false}, R{"Nothing", {}, true}, R{"RenderFrame", 5, false},
                         R{"0000-BEEF", {}, false},  // two titles
                         R{"0000-0001", {}, false}})
        EXPECT_THROW(cxr::triage::lookupRow(*db, bad), cxr::triage::LookupError) << bad.title;
    // A record already there is found after its title is gone.
    act({5, "Gone"}, {"ignore", {}, {}, {}, {}}, 100);
    // No bucket was ever inserted for this title, so the key can only come from the record.
    EXPECT_EQ(cxr::triage::lookupRow(*db, R{"Gone", 5, false}), (RowKey{5, "Gone"}));
}

TEST_F(TriageStore, ARecordThatCannotBeRightIsADamagedIndex) {
    act({3, "PhysicsStep"}, {"resolve", "1.0", {}, {}, {}}, 100);
    // Each statement breaks one rule of a stored record: a session beyond 16 bits, an unknown
    // decision, a negative minor number, a version with only one half, and a negative time.
    for (const char *damage : {"UPDATE triage SET session_type = 70000", "UPDATE triage SET decision = 'closed'",
                               "UPDATE triage SET fixed_minor = -1", "UPDATE triage SET fixed_major = NULL",
                               "UPDATE triage SET decided_at = -5"}) {
        // The savepoint lets each damage start from the same good record; otherwise the first one
        // would remain and make every later load throw for the wrong reason.
        db->exec("SAVEPOINT d");
        db->exec(damage);
        EXPECT_THROW(cxr::triage::loadRecords(*db), cxr::index::DamagedIndexError) << damage;
        // Rolling back undoes the damage but leaves the savepoint open, so the release after it is
        // needed before the name is used again.
        db->exec("ROLLBACK TO d");
        db->exec("RELEASE d");
    }
    // The record loads again once the damage is undone, which ties the errors above to the updates
    // and not to the record.
    EXPECT_EQ(cxr::triage::loadRecords(*db).size(), 1u);
}

}  // namespace
