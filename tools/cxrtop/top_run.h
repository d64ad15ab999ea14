// A cxrtop run: the answer to a request read from the index, and the
// answer printed.
#pragma once

#include <optional>
#include <vector>

#include "cxrtop/missing_symbols_output.h"
#include "names/id_names.h"
#include "query/request.h"
#include "query/title_table.h"
#include "query/top_query.h"
#include "query/window_table.h"
#include "site/site_writer.h"
#include "triage/release_gate.h"

namespace cxr::tool {

// What the index answered: one of the members set, as the request asked.
struct Answer {
    cxr::names::IdNames names;
    std::optional<cxr::index::TopTable> buckets;
    std::optional<cxr::index::TitleTable> titles;
    std::optional<cxr::index::WindowTable> window;
    std::optional<cxr::index::WindowBuckets> windowBuckets;
    std::optional<cxr::site::Site> site;
    std::optional<MissingSymbolsReport> missingSymbols;
    std::optional<cxr::triage::GateVerdict> verdict;  // with titles, the rows weighed
    std::vector<cxr::tree::Version> firstVersions;    // with verdict, of each row weighed
};

// The answer to request into answer; none, or the status to exit with
// after the lines on standard error that say why there is no answer.
std::optional<int> answerRequest(const cxr::query::Request &request, Answer &answer);

// Prints (or, for a site, writes) the answer; the status to exit with.
int printAnswer(const cxr::query::Request &request, const Answer &answer);

}  // namespace cxr::tool
