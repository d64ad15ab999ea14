// A title row's triage in cxrtop's outputs, and the release gate's report.
//
// JSON: the members state, fixed_in, regressed_in, bug and note (null when
// absent); CSV: the same columns; the text table: the state in words
// (triage::stateText). The gate prints its offending rows, as a table,
// JSON Lines or CSV, then its one-line verdict (JSON: a last object with
// the member "gate"; CSV: on standard error).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "names/id_names.h"
#include "query/title_groups.h"
#include "triage/release_gate.h"
#include "triage/triage_state.h"

namespace cxr::tool {

// The triage members of a row's JSON object, in their order.
nlohmann::ordered_json triageMembers(const cxr::triage::RowTriage &t);

// The CSV heads of the triage columns ("state,fixed_in,...") and a row's
// cells, as texts (the caller makes them cells).
std::string triageCsvHeads();
std::vector<std::string> triageCsvTexts(const cxr::triage::RowTriage &t);

// How the gate's report is printed.
enum class GateFormat { Text, JsonLines, Csv };

// The gate's offending rows (verdict.findings into rows, whose first
// versions are firstVersions) and its verdict: CSV has the rows alone (a
// header, then one line per row; the verdict goes to standard error).
void printGate(const std::vector<cxr::index::TitleRow> &rows, const std::vector<cxr::tree::Version> &firstVersions,
               const cxr::triage::GateVerdict &verdict, const cxr::names::IdNames &names, GateFormat format,
               std::FILE *out);

}  // namespace cxr::tool
