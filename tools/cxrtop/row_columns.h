// The columns of cxrtop's rows, by title and by bucket: each named once,
// with its head in the text table and its place there, its alignment, its
// CSV name and place, its JSON member (the table's order is the JSON
// object's), whether the index keeps it of every day only, and how its
// cells are made. The text, CSV and JSON printers (top_output.h,
// window_output.h) read these tables; adding a figure to the rows is one
// entry here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "names/id_names.h"
#include "query/title_groups.h"
#include "query/top_query.h"

namespace cxr::tool {

// What a cell is made with beyond its row.
struct CellContext {
    const cxr::names::IdNames &names;
    const std::string &crashDir;  // where the samples' files are named from
    bool merged = false;          // rows merged over session types
};

enum class Align { Right, Left };

// The tables a column is in: every table, those of rows of one session
// type, or those of rows merged over session types.
enum class InRows { Any, OneSession, Merged };

template <class Row>
struct Column {
    const char *text = nullptr;  // head in the text table; null: not there
    int textAt = 0;              // place there, left to right
    Align align = Align::Left;
    const char *csv = nullptr;   // CSV column; null: not in CSV
    int csvAt = 0;               // place there
    const char *json = nullptr;  // JSON member; null: not in JSON
    InRows rows = InRows::Any;
    // Kept by the index of every day, not day by day: a window's output
    // names it all-time.
    bool allTime = false;
    std::function<std::string(const Row &, const CellContext &)> cell = nullptr;     // text
    std::function<std::string(const Row &, const CellContext &)> csvCell = nullptr;  // as written, escaped
    std::function<nlohmann::ordered_json(const Row &, const CellContext &)> value = nullptr;
    // When set, the column is there only for rows read with it: its JSON
    // member for those rows, its CSV column when one of the rows is.
    std::function<bool(const Row &)> present = nullptr;
};

const std::vector<Column<cxr::index::TitleRow>> &titleColumns();
const std::vector<Column<cxr::index::TopRow>> &bucketColumns();

// The columns right-aligned at the start of a line (printColumns's
// firstText).
inline std::size_t leadingRight(const std::vector<Align> &aligns) {
    std::size_t n = 0;
    while (n < aligns.size() && aligns[n] == Align::Right) ++n;
    return n;
}

// Whether a column is in the table of rows merged (or not).
template <class Row>
bool inTable(const Column<Row> &c, bool merged) {
    return c.rows == InRows::Any || (c.rows == InRows::Merged) == merged;
}

// The columns of the text table, or of the CSV, left to right.
template <class Row>
std::vector<const Column<Row> *> textColumns(const std::vector<Column<Row>> &all, bool merged) {
    std::vector<const Column<Row> *> out;
    for (const Column<Row> &c : all)
        if (c.text != nullptr && inTable(c, merged)) out.push_back(&c);
    std::stable_sort(out.begin(), out.end(), [](auto *a, auto *b) { return a->textAt < b->textAt; });
    return out;
}
// withOptional: the columns only some rows are read with too.
template <class Row>
std::vector<const Column<Row> *> csvColumns(const std::vector<Column<Row>> &all, bool merged, bool withOptional) {
    std::vector<const Column<Row> *> out;
    for (const Column<Row> &c : all)
        if (c.csv != nullptr && inTable(c, merged) && (withOptional || !c.present)) out.push_back(&c);
    std::stable_sort(out.begin(), out.end(), [](auto *a, auto *b) { return a->csvAt < b->csvAt; });
    return out;
}
// Whether a row of rows has an optional CSV column.
template <class Row>
bool anyOptional(const std::vector<Column<Row>> &all, const std::vector<Row> &rows) {
    for (const Column<Row> &c : all)
        if (c.csv != nullptr && c.present)
            for (const Row &r : rows)
                if (c.present(r)) return true;
    return false;
}

// The text table's heads; with window, those kept of every day say so.
template <class Row>
std::vector<std::string> textHeads(const std::vector<const Column<Row> *> &columns, bool window) {
    std::vector<std::string> out;
    for (const Column<Row> *c : columns)
        out.push_back(std::string(c->text) + (window && c->allTime ? " (all time)" : ""));
    return out;
}
template <class Row>
std::vector<Align> textAligns(const std::vector<const Column<Row> *> &columns) {
    std::vector<Align> out;
    for (const Column<Row> *c : columns) out.push_back(c->align);
    return out;
}
template <class Row>
std::vector<std::string> textCells(const std::vector<const Column<Row> *> &columns, const Row &r,
                                   const CellContext &ctx) {
    std::vector<std::string> out;
    for (const Column<Row> *c : columns) out.push_back(c->cell(r, ctx));
    return out;
}

// The CSV header; with window, the columns kept of every day named
// all_time_.
template <class Row>
std::string csvHead(const std::vector<const Column<Row> *> &columns, bool window) {
    std::string out;
    for (const Column<Row> *c : columns)
        out += (out.empty() ? "" : ",") + std::string(window && c->allTime ? "all_time_" : "") + c->csv;
    return out;
}
template <class Row>
std::string csvLine(const std::vector<const Column<Row> *> &columns, const Row &r, const CellContext &ctx) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) out += (i ? "," : "") + columns[i]->csvCell(r, ctx);
    return out;
}

// A row's JSON object; with window, the members kept of every day under
// "all_time".
template <class Row>
nlohmann::ordered_json rowObject(const std::vector<Column<Row>> &all, const Row &r, const CellContext &ctx,
                                 bool window) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object(), allTime = nlohmann::ordered_json::object();
    for (const Column<Row> &c : all) {
        if (c.json == nullptr || !inTable(c, ctx.merged) || (c.present && !c.present(r))) continue;
        (window && c.allTime ? allTime : j)[c.json] = c.value(r, ctx);
    }
    if (window) j["all_time"] = std::move(allTime);
    return j;
}

}  // namespace cxr::tool
