// cxrtop --missing-symbols: the modules of the selection's stacks that the
// map catalog has no map for, as text, JSON Lines or CSV; the text ends
// with the catalog line to add for each.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "db/database.h"
#include "query/missing_symbols.h"
#include "query/top_query.h"
#include "title/map_catalog.h"

namespace cxr::tool {

struct MissingSymbolsReport {
    cxr::index::MissingSymbols table;
    std::string catalog;    // the catalog's path as given; empty without one
    std::string noCatalog;  // without one, why
};

// The selection's modules without a map in catalog; with catalog null,
// without a map in the catalog the index's titles were made with, as the
// indexer recorded it (on any backend: no stored catalog is read). Throws
// std::runtime_error when the index records none. With a window, the
// crashes of its days (query/missing_symbols.h).
MissingSymbolsReport missingSymbolsReport(cxr::db::Database &db, const cxr::index::TopSelection &selection,
                                          cxr::title::MapCatalog *catalog,
                                          const std::optional<cxr::index::TimeWindow> &window);

// A line on the catalog and the modules, the table (most crashes first),
// then the catalog line to add for each module: "checksum map", the map's
// path suggested from the module's name (its linker's default) for the
// user to change. Every module having a map is a line saying so.
void printText(const MissingSymbolsReport &report, std::FILE *out);
// One JSON object per module per line: module (null without a name),
// checksum, crashes, frames, titles, versions.
void printJson(const MissingSymbolsReport &report, std::FILE *out);
// RFC 4180: a header row, then the same members, versions joined by spaces.
void printCsv(const MissingSymbolsReport &report, std::FILE *out);

}  // namespace cxr::tool
