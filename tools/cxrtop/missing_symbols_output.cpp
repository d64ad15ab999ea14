#include "cxrtop/missing_symbols_output.h"

#include <cinttypes>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cxrtop/top_output.h"
#include "ingest/bucket_titles.h"
#include "text/csv_cell.h"
#include "text/visible_text.h"
#include "tree/placeholders.h"

namespace cxr::tool {
namespace {

using json = nlohmann::ordered_json;
using cxr::index::MissingModule;

std::string checksumText(uint32_t checksum) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08" PRIx32, checksum);
    return buf;
}

// A text from the index or the command line on one line of the terminal.
std::string oneLine(const std::string &s) { return cxr::text::visibleText(s, cxr::text::Breaks::Escape); }

std::string moduleText(const MissingModule &m) { return m.module.empty() ? tree::kUnknownModule : oneLine(m.module); }

std::string versionsText(const MissingModule &m, const char *separator) {
    std::string text;
    for (const tree::Version &v : m.versions) text += (text.empty() ? "" : separator) + tree::versionText(v);
    return text;
}

std::string count(int64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The catalog line that maps a module to mapPath: its checksum in 8
// hexadecimal digits, a space, the map's path (the catalog's syntax,
// map/catalog.cpp).
std::string catalogLine(uint32_t checksum, const std::string &mapPath) {
    return checksumText(checksum) + " " + mapPath;
}

// The name the module's linker gives its map by default: its file name
// with the extension replaced by ".map"; from the checksum for a module
// without a name. Made visible, so that it stays on its line.
std::string defaultMapName(const MissingModule &m) {
    if (m.module.empty()) return checksumText(m.checksum) + ".map";
    std::string name = m.module;
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return (name.empty() ? checksumText(m.checksum) : oneLine(name)) + ".map";
}

}  // namespace

MissingSymbolsReport missingSymbolsReport(cxr::db::Database &db, const cxr::index::TopSelection &sel,
                                          cxr::title::MapCatalog *catalog,
                                          const std::optional<cxr::index::TimeWindow> &window) {
    MissingSymbolsReport report;
    if (catalog) {
        report.table = cxr::index::loadMissingSymbols(db, sel, catalog->checksums(), window);
        report.catalog = catalog->path();
        return report;
    }
    const std::optional<std::string> stored = cxr::index::titleCatalog(db);
    const std::optional<std::set<uint32_t>> recorded = cxr::index::recordedMaps(db);
    if (recorded) {
        report.table = cxr::index::loadMissingSymbols(db, sel, *recorded, window);
        report.catalog = stored.value_or("of the index's titles");
    } else if (stored) {
        throw std::runtime_error(
            "--missing-symbols: the index does not record which maps its titles' catalog had (its titles were "
            "made before it kept that: run cxrindex with the catalog once); name the catalog with --catalog");
    } else {
        // No map at all: every module is without one.
        report.table = cxr::index::loadMissingSymbols(db, sel, {}, window);
        report.noCatalog = "the index's titles were made without one; name one with --catalog";
    }
    return report;
}

void printText(const MissingSymbolsReport &report, std::FILE *out) {
    const auto &t = report.table;
    const std::string modules = count(t.modules, "module", "modules") + " in the stacks of the selection";
    const std::string catalog = report.catalog.empty() ? "" : "the map catalog " + oneLine(report.catalog);
    if (t.rows.empty()) {
        if (t.modules == 0)
            std::fprintf(out, "no stack of the selection has an entry in a module\n");
        else
            std::fprintf(out, "every module in the stacks of the selection (%lld) has a map in %s\n",
                         static_cast<long long>(t.modules), catalog.c_str());
        return;
    }
    if (report.catalog.empty())
        std::fprintf(out, "%s, none with a map: no map catalog (%s)\n", modules.c_str(), report.noCatalog.c_str());
    else
        std::fprintf(out, "%s, %zu without a map in %s\n", modules.c_str(), t.rows.size(), catalog.c_str());
    std::vector<std::vector<std::string>> cells{{"crashes", "frames", "titles", "checksum", "versions", "module"}};
    for (const MissingModule &m : t.rows)
        cells.push_back({std::to_string(m.crashes), std::to_string(m.frames), std::to_string(m.titles),
                         checksumText(m.checksum), versionsText(m, ","), moduleText(m)});
    printColumns(cells, 3, out);
    std::fprintf(out,
                 "\n%s, one a line (the path of the module's linker map, relative to the catalog's folder; "
                 "the name given is the linker's default):\n",
                 report.catalog.empty() ? "To symbolize them, write a map catalog" : ("Add to " + catalog).c_str());
    for (const MissingModule &m : t.rows) std::fprintf(out, "%s\n", catalogLine(m.checksum, defaultMapName(m)).c_str());
}

void printJson(const MissingSymbolsReport &report, std::FILE *out) {
    for (const MissingModule &m : report.table.rows) {
        json versions = json::array();
        for (const tree::Version &v : m.versions) versions.push_back(tree::versionText(v));
        const json j = {{"module", m.module.empty() ? json(nullptr) : json(m.module)},
                        {"checksum", checksumText(m.checksum)},
                        {"crashes", m.crashes},
                        {"frames", m.frames},
                        {"titles", m.titles},
                        {"versions", versions}};
        std::fprintf(out, "%s\n", j.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    }
}

void printCsv(const MissingSymbolsReport &report, std::FILE *out) {
    std::fputs("module,checksum,crashes,frames,titles,versions\r\n", out);
    for (const MissingModule &m : report.table.rows)
        std::fprintf(out, "%s,%s,%lld,%lld,%lld,%s\r\n", cxr::text::csvCell(m.module).c_str(),
                     checksumText(m.checksum).c_str(), static_cast<long long>(m.crashes),
                     static_cast<long long>(m.frames), static_cast<long long>(m.titles),
                     cxr::text::csvCell(versionsText(m, " ")).c_str());
}

}  // namespace cxr::tool
