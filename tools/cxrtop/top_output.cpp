#include "cxrtop/top_output.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/frame_place.h"
#include "cxrtop/row_columns.h"
#include "cxrtop/row_text.h"
#include "cxrtop/triage_output.h"
#include "query/correlations.h"
#include "site/number_format.h"
#include "text/csv_cell.h"
#include "text/visible_text.h"
#include "tree/crash_tree.h"

namespace cxr::tool {
namespace {

using json = nlohmann::ordered_json;
using cxr::index::TitleRow;
using cxr::index::TopRow;
using cxr::names::IdNames;

// A text from the index on one line of the terminal: every control
// character (line feed and tab too) and bidirectional override shown as
// its escape (text/visible_text.h).
std::string oneLine(const std::string &s) { return cxr::text::visibleText(s, cxr::text::Breaks::Escape); }

void printTotals(const cxr::index::TopTotals &t, std::FILE *out) {
    // The casts make the arguments match %lld on platforms where a 64-bit integer type is long and
    // not long long.
    std::fprintf(out, "%lld crashes, %lld frames, %lld buckets, %lld damaged frames\n",
                 static_cast<long long>(t.crashes), static_cast<long long>(t.frames), static_cast<long long>(t.buckets),
                 static_cast<long long>(t.damaged));
}

void printJsonLine(const json &j, std::FILE *out) {
    // An indent of -1 keeps the object on one line, and line feeds inside strings are escaped, so
    // one line is one object. With the replace handler, bytes that are not valid UTF-8 become
    // replacement characters; the default handler would throw in the middle of the output.
    const std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fprintf(out, "%s\n", line.c_str());
}

template <class Table, class Row>
void printJsonRows(const Table &table, const std::vector<Column<Row>> &columns, const CellContext &ctx, bool withStuck,
                   std::FILE *out) {
    for (const auto &r : table.rows) printJsonLine(rowObject(columns, r, ctx, false), out);
    if (!withStuck) return;
    json stuck = json::array();
    for (const cxr::index::StuckFile &f : table.stuck)
        stuck.push_back({{"source", f.source}, {"path", f.path}, {"offset", f.offset}, {"reason", f.reason}});
    printJsonLine(json{{"stuck", stuck}}, out);
}

// Under the table: the files whose indexing stopped short, one a line.
void printStuck(const std::vector<cxr::index::StuckFile> &stuck, std::FILE *out) {
    if (stuck.empty()) return;
    std::fprintf(out, "\n%zu %s stopped short of the end; the rest waits for the next run:\n", stuck.size(),
                 stuck.size() == 1 ? "file" : "files");
    // With 23 stuck files, 20 are listed and the line after them says that 3 more exist; with 20
    // or fewer that line is left out.
    const std::size_t shown = std::min(stuck.size(), kStuckFilesShown);
    for (std::size_t i = 0; i < shown; ++i) {
        const cxr::index::StuckFile &f = stuck[i];
        std::fprintf(out, "  %s  %s  offset %lld: %s\n", oneLine(f.source).c_str(), oneLine(f.path).c_str(),
                     static_cast<long long>(f.offset), oneLine(f.reason).c_str());
    }
    if (shown < stuck.size()) std::fprintf(out, "  ... and %zu more\n", stuck.size() - shown);
}

// The text table of rows from their columns, each row's correlations in
// lines under it.
template <class Row>
void printRows(const std::vector<Row> &rows, const std::vector<Column<Row>> &all, const CellContext &ctx,
               std::FILE *out) {
    const auto columns = textColumns(all, ctx.merged);
    std::vector<std::vector<std::string>> cells{textHeads(columns, false)};
    for (const Row &r : rows) cells.push_back(textCells(columns, r, ctx));
    const std::vector<std::string> lines = columnLines(cells, leadingRight(textAligns(columns)));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::fprintf(out, "%s\n", lines[i].c_str());
        if (i > 0) printCorrelations(rows[i - 1].figures, false, out);
    }
}

template <class Row>
void printCsvRows(const std::vector<Row> &rows, const std::vector<Column<Row>> &all, const CellContext &ctx,
                  std::FILE *out) {
    const auto columns = csvColumns(all, ctx.merged, anyOptional(all, rows));
    std::fprintf(out, "%s\r\n", csvHead(columns, false).c_str());
    for (const Row &r : rows) std::fprintf(out, "%s\r\n", csvLine(columns, r, ctx).c_str());
}

}  // namespace

// The difference in percentage points, the shares, the kind and the
// value, one correlation a line.
void printCorrelations(const cxr::index::Figures &f, bool allTime, std::FILE *out) {
    if (!f.correlations) return;
    if (allTime && !f.correlations->empty()) std::fprintf(out, "      correlations, all time:\n");
    for (const cxr::index::Correlation &c : *f.correlations)
        std::fprintf(out, "      %+6.1f pp  %5.1f%% vs %5.1f%%  %-8s %s\n", 100 * c.difference, 100 * c.inRowShare,
                     100 * c.overallShare, c.kind.c_str(), oneLine(c.value).c_str());
}

// A cell's width is the terminal columns of its text.
std::vector<std::string> columnLines(const std::vector<std::vector<std::string>> &cells, std::size_t firstText) {
    std::vector<std::string> lines;
    // The first line sets the number of columns, so cells must hold at least that line and no
    // later line may be longer; a shorter one is allowed.
    std::vector<std::size_t> width(cells.front().size(), 0);
    // A first pass over all lines, heads included, finds the widest cell of each column. Widths
    // are terminal columns and not bytes, so a name with multibyte letters still lines up.
    for (const auto &line : cells)
        for (std::size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], cxr::text::columns(line[i]));
    for (const auto &line : cells) {
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // Never negative, as the width is the maximum over these same cells. In a column 5
            // wide, "42" gets three spaces: before it in a number column, behind it in a text
            // column.
            const std::string pad(width[i] - cxr::text::columns(line[i]), ' ');
            if (i > 0) text += "  ";
            if (i < firstText)
                text += pad + line[i];
            else
                text += i + 1 < line.size() ? line[i] + pad : line[i];
        }
        // Padding of the cells before an empty last one would otherwise trail on the line. For a
        // line of spaces only, find_last_not_of gives npos, npos + 1 wraps to 0 and the whole text
        // is erased.
        text.erase(text.find_last_not_of(' ') + 1);  // an empty top frame
        lines.push_back(std::move(text));
    }
    return lines;
}

void printColumns(const std::vector<std::vector<std::string>> &cells, std::size_t firstText, std::FILE *out) {
    for (const std::string &line : columnLines(cells, firstText)) std::fprintf(out, "%s\n", line.c_str());
}

void printText(const cxr::index::TopTable &table, const IdNames &names, const std::string &crashDir, std::FILE *out) {
    printTotals(table.totals, out);
    printRows(table.rows, bucketColumns(), {names, crashDir, false}, out);
    printStuck(table.stuck, out);
}

void printTotalsLine(const cxr::index::TopTotals &totals, std::FILE *out) { printTotals(totals, out); }
void printStuckFiles(const std::vector<cxr::index::StuckFile> &stuck, std::FILE *out) { printStuck(stuck, out); }

void printRowsShown(const cxr::index::TitleTable &table, std::FILE *out) {
    // Prints nothing when all rows are shown. The size is cast to a signed type so that the
    // comparison with the signed row count is not made unsigned.
    if (static_cast<int64_t>(table.rows.size()) < table.rowsInSelection)
        std::fprintf(
            out, "%s\n",
            cxr::site::formatRowsShown(table.rows.size(), static_cast<uint64_t>(table.rowsInSelection)).c_str());
}

void printText(const cxr::index::TitleTable &table, const IdNames &names, const std::string &crashDir, std::FILE *out) {
    printTotals(table.totals, out);
    printRowsShown(table, out);
    printRows(table.rows, titleColumns(), {names, crashDir, table.acrossSessions}, out);
    printStuck(table.stuck, out);
}

void printJson(const cxr::index::TopTable &table, const IdNames &names, const std::string &crashDir, bool withStuck,
               std::FILE *out) {
    printJsonRows(table, bucketColumns(), {names, crashDir, false}, withStuck, out);
}
void printJson(const cxr::index::TitleTable &table, const IdNames &names, const std::string &crashDir, bool withStuck,
               std::FILE *out) {
    printJsonRows(table, titleColumns(), {names, crashDir, table.acrossSessions}, withStuck, out);
}

void printCsv(const cxr::index::TopTable &table, const IdNames &names, std::FILE *out) {
    printCsvRows(table.rows, bucketColumns(), {names, std::string(), false}, out);
}
void printCsv(const cxr::index::TitleTable &table, const IdNames &names, std::FILE *out) {
    printCsvRows(table.rows, titleColumns(), {names, std::string(), table.acrossSessions}, out);
}

}  // namespace cxr::tool
