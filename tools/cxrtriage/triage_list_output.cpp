/*
 * Writes triage records either as indented text for a terminal or as one JSON object per line.
 * Both printers walk the records in the order given and keep no state between them. The text form
 * passes titles, bugs, notes, users and actions through oneLine and leaves out absent fields,
 * while the JSON form keeps the texts unescaped and writes absent values as null.
 */
#include "cxrtriage/triage_list_output.h"

#include <nlohmann/json.hpp>

#include "text/time_text.h"
#include "text/visible_text.h"

namespace cxr::tool {
namespace {

using json = nlohmann::ordered_json;

// The text shown for a record that no crash has any more.
constexpr const char *kNoLongerMatches = "no longer matches any crash";

std::string oneLine(const std::string &s) { return cxr::text::visibleText(s, cxr::text::Breaks::Escape); }

// A key without a session stands for the row merged over all session types.
std::string rowText(const cxr::triage::RowKey &key) {
    return (key.session ? "session type " + std::to_string(*key.session) : std::string("every session type")) + ": " +
           oneLine(key.title);
}

// Both branches are wrapped in json because the conditional operator needs one common type.
json optionalVersion(const std::optional<cxr::tree::Version> &v) {
    return v ? json(cxr::tree::versionText(*v)) : json(nullptr);
}
json optionalText(const std::optional<std::string> &t) { return t ? json(*t) : json(nullptr); }

}  // namespace

void printText(const std::vector<cxr::triage::ListedRecord> &records, std::FILE *out) {
    // Only the text form says that there is nothing; the JSON form then prints no line at all.
    if (records.empty()) std::fputs("no triage records\n", out);
    for (const cxr::triage::ListedRecord &l : records) {
        std::fprintf(out, "%s\n  state: %s\n", rowText(l.record.key).c_str(), cxr::triage::stateText(l.triage).c_str());
        if (!l.matches) std::fprintf(out, "  %s\n", kNoLongerMatches);
        if (l.record.bug) std::fprintf(out, "  bug: %s\n", oneLine(*l.record.bug).c_str());
        if (l.record.note) std::fprintf(out, "  note: %s\n", oneLine(*l.record.note).c_str());
        for (const cxr::triage::HistoryEntry &h : l.history)
            std::fprintf(out, "  %s  %s  %s\n", cxr::text::isoTime(h.at).c_str(), oneLine(h.user).c_str(),
                         oneLine(h.action).c_str());
    }
}

void printJson(const std::vector<cxr::triage::ListedRecord> &records, std::FILE *out) {
    for (const cxr::triage::ListedRecord &l : records) {
        // Starts as an array, so a record without history gives [] and not null.
        json history = json::array();
        for (const cxr::triage::HistoryEntry &h : l.history)
            history.push_back({{"at", cxr::text::isoTime(h.at)}, {"user", h.user}, {"action", h.action}});
        const cxr::triage::TriageRecord &r = l.record;
        const json j = {{"title", r.key.title},
                        {"session_type", r.key.session ? json(*r.key.session) : json(nullptr)},
                        {"state", cxr::triage::stateName(l.triage.state)},
                        {"fixed_in", optionalVersion(l.triage.fixedIn)},
                        {"regressed_in", optionalVersion(l.triage.regressedIn)},
                        {"until", optionalVersion(l.triage.until)},
                        {"bug", optionalText(r.bug)},
                        {"note", optionalText(r.note)},
                        {"matches", l.matches},
                        {"history", history}};
        // An indent of -1 keeps the object on one line, as JSON Lines needs. With the replace
        // handler, invalid UTF-8 in a text becomes U+FFFD; the default handler would throw and end
        // the listing.
        const std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace);
        std::fprintf(out, "%s\n", line.c_str());
    }
}

}  // namespace cxr::tool
