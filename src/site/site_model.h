// The top-crashers report as plain data, ready to be shown: what the pages
// of the static site are made of. A program fills it from its own rows; the
// pages only format it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cxr::site {

// A name with a crash count: a version, a platform, a display adapter...
struct NamedCount {
    std::string name;
    uint64_t count = 0;
};

// One of a row's samples: its version, where it lies (as sampleOrigin)
// and its full text report.
struct Sample {
    std::string version, origin, report;
};

// An attribute of crashes whose share in the row differs from its share in
// the selection (shares 0 to 1; difference: inRow - overall).
struct Correlation {
    std::string kind, value;
    double inRow = 0, overall = 0, difference = 0;
};

struct Totals {
    uint64_t crashes = 0;  // instance counts summed
    uint64_t frames = 0;
    uint64_t buckets = 0;  // per-signature logs (session type, version, signature)
    uint64_t damaged = 0;  // frames that did not decode, and files stopped at a malformed frame header
};

// A file of the crash tree whose indexing stopped short of its end.
struct StuckFile {
    std::string source;  // the crash tree's name
    std::string path;    // relative to the crash tree
    uint64_t offset = 0;
    std::string reason;  // for example "malformed frame header"
};

// A row's crashes over a window of days, when the site shows one.
struct RowTrend {
    std::vector<NamedCount> days;       // "YYYY-MM-DD" and the crashes that day, every day of the window
    bool compared = false;              // set when the previous window was read
    std::optional<int64_t> rankChange;  // places climbed since it; none without crashes there
    bool rising = false;                // spikes on the window's last day
    bool newInWindow = false;           // first seen in the window
};

// One row of the top-crashers table, and its page.
struct Row {
    int rank = 0;
    // What the row stands for across runs (its title, or its bucket); names
    // the row's page, so that links to it stay valid while the row exists.
    std::string key;
    std::string title;
    std::vector<std::string> signatures;  // "XXXX-XXXX", sorted
    uint64_t count = 0;
    uint64_t frames = 0;
    uint64_t damaged = 0;
    double share = 0;                  // of the selection's crashes, 0 to 1
    std::vector<NamedCount> versions;  // crashes per version, in version order
    std::string firstVersion;
    std::string lastVersion;
    bool isNew = false;   // first seen in the newest version of the selection
    bool isGone = false;  // seen before, not in the newest version
    // Change in share, in percentage points, from the previous to the newest
    // version of the selection; none when either is missing.
    std::optional<double> delta;
    std::string exceptionName;
    std::optional<uint32_t> exceptionCode;  // the sample's, shown in hexadecimal beside its name
    std::string firstSeen, lastSeen;        // when its first and latest frame were indexed; empty: unknown
    std::string topFrame;
    std::vector<NamedCount> sessionTypes;  // ids, in numeric order; shown as Site::sessionNames names them
    std::vector<NamedCount> platforms;
    std::vector<NamedCount> languages;
    std::vector<NamedCount> adapters;  // display adapter and driver
    std::vector<NamedCount> systems;   // operating system
    std::vector<std::string> comments;
    std::string sampleReport;     // the sample record's full text report
    std::string sampleOrigin;     // where the sample record lies, for example "/srv/crashes/3/1.2/bin/C175-211E.bin@0"
    std::vector<Sample> samples;  // the latest of each of the newest versions, newest first
    std::optional<std::vector<Correlation>> correlations;  // when asked for
    std::optional<RowTrend> trend;                         // with a window of days
    // Triage: the state ("open", "resolved", "ignored", "regressed"; empty
    // for a row without one, a bucket), the state in words with what it
    // says ("resolved in 2.1"; empty: the state alone), and the bug and
    // note as given.
    std::string state;
    std::string stateDetail;
    std::string bug;
    std::string note;
};

// A row a summary names: its key (the row's page, when the site has one),
// rank, title and what the summary says of it ("regressed in 2.4").
struct SummaryItem {
    std::string key, title, detail;
    int rank = 0;
};

// A section of the index page over every row of the selection, not only
// those the table shows: its first items, and how many more there are
// with the command that lists them all.
struct Summary {
    std::string id;       // the section's HTML id, for example "regressed"
    std::string heading;  // "Regressed"
    std::vector<SummaryItem> items;
    uint64_t more = 0;
    std::string moreCommand;  // "cxrtop --state regressed"
};

// A selection the index page's filters offer: each is a page of its own,
// made by the same query as the report's main selection, so that every
// filtered view is exact.
struct View {
    std::string session;  // a session type; empty: every one of the report
    std::string version;  // "M.N"; empty: every version of the report
    bool merged = false;  // rows by title merged over session types
};

// What the filters offer.
struct Filters {
    // The session types (in numeric order), each with its versions, and
    // the report's versions, in version order.
    std::vector<std::pair<std::string, std::vector<std::string>>> sessions;
    std::vector<std::string> versions;
    bool mergeable = false;  // rows by title: both views are offered
    View main;               // the view index.html shows
};

struct Site {
    std::string heading = "Top crashers";
    std::string selection;  // what was selected, for example "session type 3, all versions"
    std::string generated;  // when and from what, shown at the foot of each page
    Totals totals;
    std::vector<NamedCount> versions;  // the selection's crashes per version, in version order
    std::vector<NamedCount> days;      // with a window: the selection's crashes each day of it, "YYYY-MM-DD"
    std::vector<Row> rows;             // in rank order
    uint64_t rowsInSelection = 0;      // before a limit cut them: more than rows.size() when it did
    std::vector<StuckFile> stuck;      // by source and path
    // Over every row of the selection; when there are none (a view's
    // page), the Regressed section is of the rows shown.
    std::vector<Summary> summaries;
    // Which selection this is (the main one: every session type and
    // version), what the filters offer and, in the main site, the other
    // selections, each with its rows (only what the table shows), totals
    // and crashes per version.
    View view;
    Filters filters;
    std::vector<Site> views;
    // Each session type's id with the name the names file gives it ("3
    // Multiplayer"), wherever the pages show a session type (the views'
    // pages too); an id not here shows as itself.
    std::map<std::string, std::string> sessionNames;
};

}  // namespace cxr::site
