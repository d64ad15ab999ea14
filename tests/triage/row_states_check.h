// A crafted index of titles in two of three session types and four
// versions, crashes seen before and after the decisions, buckets without
// files, and records of every kind (resolved, some regressed; ignored
// until a version, some open again; ignored forever; of every session type
// against a row's own, decided before, after and at the same time; a
// record of a session type or a title the index does not have), with the
// check that the row states read all together equal those computed one row
// at a time from that row's crashes per version.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.h"
#include "ingest/schema.h"
#include "triage/crash_facts.h"
#include "triage/row_states.h"
#include "triage/triage_action.h"
#include "triage/triage_store.h"

namespace cxr::test {

inline std::string versionOr(const std::optional<tree::Version> &v) { return v ? tree::versionText(*v) : "-"; }

// Everything a row's triage shows.
inline std::string describe(const triage::RowTriage &r) {
    return triage::stateText(r) + " fixed " + versionOr(r.fixedIn) + " until " + versionOr(r.until) + " regressed " +
           versionOr(r.regressedIn) + " bug " + r.bug.value_or("-") + " note " + r.note.value_or("-");
}

inline std::string titleOf(int t) { return "Title" + std::to_string(t); }

// The sessions of title t's buckets: two of 1, 2 and 3.
inline std::vector<uint16_t> sessionsOf(int t) {
    std::vector<uint16_t> out;
    for (uint16_t s = 1; s <= 3; ++s)
        if ((t + s) % 3 != 0) out.push_back(s);
    return out;
}

inline void craftTriageIndex(db::Database &db, int titles) {
    auto bucket =
        db.prepare("INSERT INTO buckets (session_type, major, minor, signature, title) VALUES ($1, 1, $2, $3, $4)");
    auto file = db.prepare(
        "INSERT INTO files (source, path, session_type, major, minor, signature, device, inode, indexed_to,"
        " length_seen, frames, count, damaged, comments, first_seen, last_seen, seen_order)"
        " VALUES ('here', $1, $2, 1, $3, $4, 0, 0, 0, 0, 1, $5, 0, 0, 10, $6, $6)");
    int64_t signature = 0;
    for (int t = 0; t < titles; ++t)
        for (uint16_t s : sessionsOf(t))
            for (int64_t minor = 0; minor < 4; ++minor) {
                ++signature;
                bucket->with(s, minor, signature, titleOf(t)).run();
                // Some buckets have no file; some files no crash.
                if ((t + minor) % 7 == 3) continue;
                const int64_t seen = (t * 7 + s * 3 + minor) % 2 ? 50 : 150;
                for (int64_t n = 0; n < 1 + (t + s) % 2; ++n)
                    file->with("f" + std::to_string(signature) + "-" + std::to_string(n), s, minor, signature,
                               (t + minor + n) % 5, seen + n * 10)
                        .run();
            }
    // The records, decided at 100 unless said; the index's order of commits
    // follows the times (a file's order is its last time seen, a
    // decision's the time it was taken at).
    auto order = db.prepare("UPDATE meta SET value = $1 WHERE name = $2");
    auto act = [&](std::optional<uint16_t> session, const std::string &title, triage::ActionWords words,
                   int64_t now = 100) {
        order->with(std::to_string(now), index::kCommitOrderKey).run();
        triage::applyChange(db, {session, title}, triage::changeOf(words), now, "alice");
    };
    for (int t = 0; t < titles; ++t) {
        const std::string title = titleOf(t), v = "1." + std::to_string(t % 4);
        const uint16_t own = sessionsOf(t).front();
        switch (t % 6) {
            case 0:
                act(own, title, {"resolve", v, {}, "https://bugs.example/" + title, {}});
                break;
            case 1:
                act(own, title, {"ignore", {}, v, {}, "until " + v});
                break;
            case 2:
                act(std::nullopt, title, {"ignore", {}, {}, {}, {}});
                break;
            case 3:
                act(std::nullopt, title, {"resolve", "1." + std::to_string(t % 3), {}, {}, {}});
                act(own, title, {"reopen", {}, {}, {}, "own"}, t % 12 == 3 ? 100 : t % 4 < 2 ? 80 : 120);
                break;
            case 4:
                act(own, title, {"reopen", {}, {}, "https://bugs.example/x", {}});
                act(uint16_t{9}, title, {"resolve", "1.0", {}, {}, {}});
                act(std::nullopt, title, {"ignore", {}, "1.2", {}, {}}, 90);
                break;
            default:
                break;
        }
    }
    act(std::nullopt, "Nowhere", {"resolve", "1.0", {}, {}, {}});
    act(uint16_t{2}, "Nowhere", {"ignore", {}, {}, {}, {}});
}

// The states read together against those computed one row at a time, for
// every row of the index and every row a record names; and the states
// seen, so that a caller can tell the index shows each of them.
inline std::set<triage::State> expectStatesAsOneByOne(db::Database &db, int titles) {
    const std::vector<triage::TriageRecord> records = triage::loadRecords(db);
    const triage::RowStates states = triage::RowStates::load(db);
    std::set<triage::State> seen;
    std::vector<std::string> all{"Nowhere"};
    for (int t = 0; t < titles; ++t) all.push_back(titleOf(t));
    for (const std::string &title : all) {
        std::set<uint16_t> rows;
        for (uint16_t s : triage::sessionsOfTitle(db, title)) rows.insert(s);
        for (const triage::TriageRecord &r : records)
            if (r.key.title == title && r.key.session) rows.insert(*r.key.session);
        for (uint16_t s : rows) {
            const triage::RowTriage expected = triage::rowTriage(records, title, s, triage::versionFacts(db, title, s));
            EXPECT_EQ(describe(states.of(s, title)), describe(expected)) << title << " in " << s;
            seen.insert(expected.state);
        }
        const triage::RowTriage merged =
            triage::rowTriage(records, title, std::nullopt, triage::versionFacts(db, title, std::nullopt));
        EXPECT_EQ(describe(states.ofMerged(title)), describe(merged)) << title << " merged";
        seen.insert(merged.state);
    }
    return seen;
}

}  // namespace cxr::test
