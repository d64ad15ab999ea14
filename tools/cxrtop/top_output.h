// The top-crashers table as text, JSON Lines or CSV, by bucket or by
// title; the figures the two kinds of row share print alike. The ids of
// session types, platforms and languages are printed with their names
// from names: in the text table as "3 Multiplayer", in JSON as the
// members session_name, platform_names and language_names beside the
// ids, in CSV as the column session_name.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "names/id_names.h"
#include "query/title_groups.h"
#include "query/top_query.h"

namespace cxr::tool {

// Stuck files listed under the text table; the rest are counted.
constexpr std::size_t kStuckFilesShown = 20;

// Lines of cells in aligned columns, the first line their heads: the
// first firstText columns (numbers) to the right, the others to the left,
// the last one unpadded. The cells are printed as they are: a text from
// the index is made visible (cxr::text::visibleText) first.
void printColumns(const std::vector<std::vector<std::string>> &cells, std::size_t firstText, std::FILE *out);
// The same lines, unprinted.
std::vector<std::string> columnLines(const std::vector<std::vector<std::string>> &cells, std::size_t firstText);

// A header line with the selection's totals, one line per row, then the
// files whose indexing stopped short (the first kStuckFilesShown, and how
// many more).
//
// A row's sample shows as the argument that gives cxrdump that frame alone
// (cli/frame_place.h), its file named from where crashDir was (relative to
// the crash tree when crashDir is empty).
void printText(const cxr::index::TopTable &table, const cxr::names::IdNames &names, const std::string &crashDir,
               std::FILE *out);
// One JSON object per row per line; withStuck adds a last line, the object
// {"stuck": [...]} listing every stuck file. The sample object has that
// argument as its member "argument".
void printJson(const cxr::index::TopTable &table, const cxr::names::IdNames &names, const std::string &crashDir,
               bool withStuck, std::FILE *out);
// RFC 4180: a header row, then the scalar members of each row (and the
// correlations cell, when read).
void printCsv(const cxr::index::TopTable &table, const cxr::names::IdNames &names, std::FILE *out);

// The same for the rows grouped by title. A row of either kind read with
// correlations (correlations.h) shows them in lines under it, in JSON as
// the member "correlations", in CSV as the column "correlations"; a row by
// title has in JSON its "samples" too.
void printText(const cxr::index::TitleTable &table, const cxr::names::IdNames &names, const std::string &crashDir,
               std::FILE *out);
void printJson(const cxr::index::TitleTable &table, const cxr::names::IdNames &names, const std::string &crashDir,
               bool withStuck, std::FILE *out);
void printCsv(const cxr::index::TitleTable &table, const cxr::names::IdNames &names, std::FILE *out);

// The pieces the printers of other tables of these rows share
// (window_output.h; the rows' columns are row_columns.h's): the totals
// line, "top 20 of 42 rows" on a line of its own when the limit cut rows,
// the stuck files under the table.
void printTotalsLine(const cxr::index::TopTotals &totals, std::FILE *out);
void printRowsShown(const cxr::index::TitleTable &table, std::FILE *out);
void printStuckFiles(const std::vector<cxr::index::StuckFile> &stuck, std::FILE *out);
// Under a row of the text table, its correlations when it was read with
// them; with allTime a first line says they are of every day.
void printCorrelations(const cxr::index::Figures &figures, bool allTime, std::FILE *out);

}  // namespace cxr::tool
