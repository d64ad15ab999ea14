// A question put to the crash index: what to select, how to group the
// rows, which figures to give them and how to print them. cxrtop's command
// line is one (request_parse.h); the query layer answers it and the
// printers print the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "query/top_query.h"
#include "query/window_table.h"
#include "tree/crash_tree.h"
#include "triage/release_gate.h"
#include "triage/triage_state.h"

namespace cxr::query {

// The crashes asked about.
struct Selection {
    std::optional<std::string> source;  // one crash tree; all of them when unset
    std::optional<uint16_t> session;
    std::optional<tree::Version> version;
    // The triage states of the rows shown (every state but ignored by
    // default); statesGiven: named on the command line.
    std::set<triage::State> states;
    bool statesGiven = false;
    // The days [firstDay, endDay) with what a window adds (the previous
    // window, spikes); none: every day the index holds.
    std::optional<index::TimeWindow> window;
};

// What one row is.
enum class Grouping {
    Chosen,               // by title once the index has titles, else by bucket
    Bucket,               // a session type, version and stack signature
    Title,                // a session type and title
    TitleAcrossSessions,  // a title, whatever session types it crashed in
};

// The rows asked for: the top crashers, the modules the map catalog has no
// map for, or the rows that fail the release gate of a version.
enum class Question { Top, MissingSymbols, Gate };

// The figures asked for beyond those every row has (counts, shares, ranks,
// versions, first and last seen, breakdowns, comments, samples, triage
// state; in a window its daily history, and with the window's compare and
// spiking the previous window and spikes).
struct Asked {
    Question question = Question::Top;
    bool correlations = false;
    bool stuck = false;  // JSON Lines: a last line listing the stuck files
    tree::Version gate;  // Question::Gate: the version checked
    double gateShare = triage::kDefaultGateShare;
};

enum class Output { Text, JsonLines, Csv, Site };

struct Request {
    std::string crashDir;  // may be empty when db is given
    std::string db;        // the index: the --db given, else CRASH_DIR's
    Selection selection;
    Grouping grouping = Grouping::Chosen;
    Asked asked;
    int64_t limit = 20;  // rows shown; 0: every row
    Output output = Output::Text;
    std::string siteDir;  // Output::Site: where the site is written
    std::string names;    // the names file given; empty: the default
    std::string catalog;  // the map catalog given; empty: the index's

    // The selection and grouping in the query layer's terms (without the
    // rows --state hides: those need the index's triage records).
    index::TopSelection topSelection() const {
        index::TopSelection sel;
        sel.source = selection.source;
        sel.session = selection.session;
        sel.version = selection.version;
        sel.limit = limit;
        sel.acrossSessions = grouping == Grouping::TitleAcrossSessions;
        return sel;
    }
};

}  // namespace cxr::query
