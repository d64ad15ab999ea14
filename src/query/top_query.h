// The top crashers: the buckets of the index ranked by their crash count,
// loaded into plain rows for the printers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "ingest/record_facts.h"

namespace cxr::index {

struct TopSelection {
    std::optional<std::string> source;  // one crash tree; all of them when unset
    std::optional<uint16_t> session;
    std::optional<std::pair<uint16_t, uint16_t>> version;  // major, minor
    int64_t limit = 20;                                   // 0: every bucket
};

struct NamedCount {
    std::string name;
    int64_t count = 0;
};

struct FramePlace {
    std::string file;  // relative to the crash directory
    int64_t offset = 0;
};

// One bucket (a session type, version and signature), summed over its
// files.
struct TopRow {
    int64_t rank = 0;
    uint16_t sessionType = 0, major = 0, minor = 0;
    uint32_t signature = 0;
    int64_t count = 0;   // crashes: the instance counts summed
    int64_t frames = 0;  // frames that decoded
    int64_t damaged = 0; // frames that did not
    double share = 0;    // of the selection's crashes, 0 to 1
    uint32_t code = 0;   // of the first frame
    std::string codeName;
    std::optional<int64_t> firstSeen, lastSeen;  // seconds since the epoch
    std::vector<NamedCount> codes;      // crashes per code (name: the code in decimal)
    std::vector<NamedCount> platforms;  // by id, ascending
    std::vector<NamedCount> languages;
    std::vector<NamedCount> adapters;   // largest first
    std::vector<NamedCount> systems;
    std::vector<std::string> comments;  // at most kCommentsKept
    std::optional<FramePlace> sample;   // the first frame
    std::optional<FramePlace> latest;   // the latest frame
    std::vector<cxr::StackFrame> stack; // the first frame's
    std::optional<std::string> title;

    std::string signatureText() const;  // "XXXX-XXXX"
    std::string versionText() const;    // "M.N"
    // module@0xOFFSET of the first stack entry, @0xADDRESS outside any
    // module; empty without a stack.
    std::string topFrame() const;
};

struct TopTotals {
    int64_t crashes = 0, frames = 0, buckets = 0, damaged = 0;
};

struct TopTable {
    TopTotals totals;
    std::vector<TopRow> rows;
};

TopTable loadTop(db::Database &db, const TopSelection &selection);

// loadTop in steps: the ranked rows with their sums, without details
// (breakdowns, comments, sample, latest frame, stack, code) or titles;
// then the details, or the titles, of some of them.
TopTable loadRanked(db::Database &db, const TopSelection &selection);
void loadDetails(db::Database &db, const TopSelection &selection, std::vector<TopRow> &rows);
void loadTitles(db::Database &db, const TopSelection &selection, std::vector<TopRow> &rows);

// Orders breakdowns as the rows show them: platforms and languages by id,
// codes, adapters and systems largest first.
void sortBreakdowns(std::vector<NamedCount> &codes, std::vector<NamedCount> &platforms,
                    std::vector<NamedCount> &languages, std::vector<NamedCount> &adapters,
                    std::vector<NamedCount> &systems);

// "YYYY-MM-DDTHH:MM:SSZ"
std::string isoTime(int64_t seconds);

// module@0xOFFSET of a stack's first entry, @0xADDRESS outside any module;
// empty for an empty stack.
std::string topFrameText(const std::vector<cxr::StackFrame> &stack);

}  // namespace cxr::index
