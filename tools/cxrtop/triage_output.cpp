#include "cxrtop/triage_output.h"

#include "cxrtop/row_text.h"
#include "cxrtop/top_output.h"
#include "text/csv_cell.h"
#include "text/visible_text.h"
#include "tree/crash_tree.h"

namespace cxr::tool {
namespace {

using json = nlohmann::ordered_json;
using cxr::triage::RowTriage;

json versionJson(const std::optional<cxr::tree::Version> &v) {
    return v ? json(cxr::tree::versionText(*v)) : json(nullptr);
}
json textJson(const std::optional<std::string> &t) { return t ? json(*t) : json(nullptr); }

std::string percent(double share) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", 100 * share);
    return buf;
}

void printLine(const json &j, std::FILE *out) {
    const std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fprintf(out, "%s\n", line.c_str());
}

}  // namespace

json triageMembers(const RowTriage &t) {
    return {{"state", cxr::triage::stateName(t.state)},
            {"fixed_in", versionJson(t.fixedIn)},
            {"regressed_in", versionJson(t.regressedIn)},
            {"bug", textJson(t.bug)},
            {"note", textJson(t.note)}};
}

std::string triageCsvHeads() { return "state,fixed_in,regressed_in,bug,note"; }

std::vector<std::string> triageCsvTexts(const RowTriage &t) {
    auto version = [](const std::optional<cxr::tree::Version> &v) {
        return v ? cxr::tree::versionText(*v) : std::string();
    };
    return {cxr::triage::stateName(t.state), version(t.fixedIn), version(t.regressedIn), t.bug.value_or(""),
            t.note.value_or("")};
}

void printGate(const std::vector<cxr::index::TitleRow> &rows, const std::vector<cxr::tree::Version> &firstVersions,
               const cxr::triage::GateVerdict &verdict, const cxr::names::IdNames &names, GateFormat format,
               std::FILE *out) {
    const std::string version = cxr::tree::versionText(verdict.version);
    if (format == GateFormat::Csv) {
        std::fprintf(out, "reason,title,session_type,version,version_share,first_version,version_count,count,%s\r\n",
                     triageCsvHeads().c_str());
        for (const cxr::triage::GateFinding &f : verdict.findings) {
            const cxr::index::TitleRow &r = rows[f.row];
            char share[32];
            std::snprintf(share, sizeof share, "%.6f", f.share);
            std::string line = std::string(cxr::triage::reasonName(f.reason)) + "," + cxr::text::csvCell(r.title) +
                               "," + std::to_string(r.sessionType) + "," + version + "," + share + "," +
                               cxr::tree::versionText(firstVersions.at(f.row)) + "," + std::to_string(f.crashes) + "," +
                               std::to_string(r.figures.count);
            for (const std::string &t : triageCsvTexts(r.triage)) line += "," + cxr::text::csvCell(t);
            std::fprintf(out, "%s\r\n", line.c_str());
        }
        std::fprintf(stderr, "%s\n", cxr::triage::verdictLine(verdict).c_str());
        return;
    }
    if (format == GateFormat::JsonLines) {
        for (const cxr::triage::GateFinding &f : verdict.findings) {
            const cxr::index::TitleRow &r = rows[f.row];
            json j = {{"reason", cxr::triage::reasonName(f.reason)},
                      {"title", r.title},
                      {"session_type", r.sessionType},
                      {"version", version},
                      {"version_share", f.share},
                      {"first_version", cxr::tree::versionText(firstVersions.at(f.row))},
                      {"version_count", f.crashes},
                      {"count", r.figures.count}};
            const json triage = triageMembers(r.triage);
            for (auto it = triage.begin(); it != triage.end(); ++it) j[it.key()] = it.value();
            printLine(j, out);
        }
        std::size_t regressed = 0;
        for (const auto &f : verdict.findings) regressed += f.reason == cxr::triage::GateReason::Regressed;
        printLine({{"gate", version},
                   {"passed", verdict.passed()},
                   {"share", verdict.minShare},
                   {"version_crashes", verdict.versionCrashes},
                   {"regressed", regressed},
                   {"new", verdict.findings.size() - regressed},
                   {"verdict", cxr::triage::verdictLine(verdict)}},
                  out);
        return;
    }
    if (!verdict.findings.empty()) {
        std::vector<std::vector<std::string>> cells{{"share", "crashes", "reason", "session", "state", "title"}};
        for (const cxr::triage::GateFinding &f : verdict.findings) {
            const cxr::index::TitleRow &r = rows[f.row];
            cells.push_back({percent(f.share), std::to_string(f.crashes), cxr::triage::reasonName(f.reason),
                             namedIdText(names, cxr::names::Kind::Session, r.sessionType),
                             cxr::triage::stateText(r.triage),
                             cxr::text::visibleText(r.title, cxr::text::Breaks::Escape)});
        }
        printColumns(cells, 2, out);
    }
    std::fprintf(out, "%s\n", cxr::triage::verdictLine(verdict).c_str());
}

}  // namespace cxr::tool
