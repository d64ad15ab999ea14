// The triage side of a cxrtop run: the rows --state leaves out, the states
// set on the rows shown, and the release gate's verdict on the rows by title.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "query/title_groups.h"
#include "query/top_query.h"
#include "triage/release_gate.h"
#include "triage/row_states.h"

namespace cxr::tool {

// Makes sel leave out the rows whose state is not one of shown (nothing to
// leave out when shown holds every state). states must outlive sel's use.
void hideStates(cxr::index::TopSelection &sel, const cxr::triage::RowStates &states,
                const std::set<cxr::triage::State> &shown);

// Sets each row's triage from states.
void setTriage(cxr::index::TitleTable &table, const cxr::triage::RowStates &states);

// The gate's verdict on version over the rows of table (read with every
// row and every version, their triage set), with the share minShare; each
// row's first version is the one of firstVersions (one per row).
cxr::triage::GateVerdict gateVerdict(const cxr::index::TitleTable &table, cxr::tree::Version version, double minShare,
                                     const std::vector<cxr::tree::Version> &firstVersions);

// The first version of each row of table: of its crashes in table, or when
// allTime is given (a window's table), of every crash the index holds of
// its title there.
std::vector<cxr::tree::Version> firstVersions(const cxr::index::TitleTable &table,
                                              const cxr::index::TitleTable *allTime);

}  // namespace cxr::tool
