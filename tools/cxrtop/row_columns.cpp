#include "cxrtop/row_columns.h"

#include <charconv>
#include <cstdio>

#include "cli/frame_place.h"
#include "cxrtop/row_text.h"
#include "cxrtop/triage_output.h"
#include "query/correlations.h"
#include "text/csv_cell.h"
#include "text/visible_text.h"
#include "tree/crash_tree.h"

namespace cxr::tool {
namespace {

using json = nlohmann::ordered_json;
using cxr::index::Figures;
using cxr::index::TitleRow;
using cxr::index::TopRow;
using cxr::names::IdNames;
using cxr::names::Kind;

std::string fixed(double v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// A text from the index on one line of the terminal (text/visible_text.h).
std::string oneLine(const std::string &s) { return cxr::text::visibleText(s, cxr::text::Breaks::Escape); }

// A CSV cell of a text: one that begins with = + - @, a tab or a carriage
// return gets a leading apostrophe, and it is quoted as needed
// (text/csv_cell.h). A number is written as it is, so that it stays one.
std::string csvText(const std::string &text) { return cxr::text::csvCell(text); }

json idCounts(const std::vector<cxr::index::NamedCount> &counts) {
    json j = json::object();
    for (const auto &c : counts) j[c.name] = c.count;
    return j;
}

// The names of the ids counted (decimal texts) that names holds, by id:
// {"1": "Windows"}.
json idNames(const std::vector<cxr::index::NamedCount> &counts, const IdNames &names, Kind kind) {
    json j = json::object();
    for (const auto &c : counts) {
        uint32_t id = 0;
        const char *end = c.name.data() + c.name.size();
        const auto [ptr, ec] = std::from_chars(c.name.data(), end, id);
        if (ec != std::errc() || ptr != end) continue;
        if (const std::string *name = names.find(kind, id)) j[c.name] = *name;
    }
    return j;
}

json sessionName(uint16_t sessionType, const IdNames &names) {
    const std::string *name = names.find(Kind::Session, sessionType);
    return name != nullptr ? json(*name) : json(nullptr);
}

std::string sessionNameCell(uint16_t sessionType, const IdNames &names) {
    const std::string *name = names.find(Kind::Session, sessionType);
    return name != nullptr ? *name : std::string();
}

json namedCounts(const std::vector<cxr::index::NamedCount> &counts) {
    json j = json::array();
    for (const auto &c : counts) j.push_back({{"name", c.name}, {"count", c.count}});
    return j;
}

json stackJson(const std::vector<cxr::StackFrame> &entries) {
    json stack = json::array();
    for (const auto &e : entries)
        stack.push_back({{"module", e.module ? json(*e.module) : json(nullptr)},
                         {"crc", e.crc ? json(*e.crc) : json(nullptr)},
                         {"offset", e.offset}});
    return stack;
}

// A frame's place, with the argument that gives cxrdump that frame alone.
json placeJson(const std::optional<cxr::index::FramePlace> &p, const std::string &crashDir) {
    return p ? json{{"file", p->file},
                    {"offset", p->offset},
                    {"argument", cxr::cli::framePlaceText(crashDir, p->file, p->offset)}}
             : json(nullptr);
}

json samplesJson(const std::vector<cxr::index::SampleFrame> &samples) {
    json j = json::array();
    for (const auto &s : samples)
        j.push_back({{"file", s.place.file},
                     {"offset", s.place.offset},
                     {"version", cxr::tree::versionText({s.major, s.minor})}});
    return j;
}

json correlationsJson(const std::vector<cxr::index::Correlation> &correlations) {
    json j = json::array();
    for (const auto &c : correlations)
        j.push_back({{"kind", c.kind},
                     {"value", c.value},
                     {"in_row", c.inRowShare},
                     {"overall", c.overallShare},
                     {"difference", c.difference}});
    return j;
}

// "kind=value in_row/overall" items separated by "; ".
std::string correlationsText(const Figures &f) {
    std::string cell;
    if (!f.correlations) return cell;
    for (const cxr::index::Correlation &c : *f.correlations)
        cell += (cell.empty() ? "" : "; ") + c.kind + "=" + c.value + " " + fixed(c.inRowShare, 6) + "/" +
                fixed(c.overallShare, 6);
    return cell;
}

std::string sampleText(const Figures &f, const std::string &crashDir) {
    return f.sample ? oneLine(cxr::cli::framePlaceText(crashDir, f.sample->file, f.sample->offset)) : "-";
}

json seenJson(const std::optional<int64_t> &t) { return t ? json(seenText(t)) : json(nullptr); }

// A change in percentage points with its sign, or "-" without one.
std::string deltaText(const std::optional<double> &d) {
    if (!d) return "-";
    return (*d >= 0 ? "+" : "") + fixed(*d, 1);
}

// A merged row's session types and their names (null for an id the names
// file does not name), in the same order.
json sessionsJson(const TitleRow &r, const IdNames &names, bool wantNames) {
    json j = json::array();
    for (const cxr::index::SessionCount &s : r.sessionTypes)
        j.push_back(wantNames ? sessionName(s.sessionType, names) : json(s.sessionType));
    return j;
}

// The figures both kinds of row have, each a column at the places given
// (text, CSV; 0: not there), in the JSON order of both.
template <class Row>
void addFigureColumns(std::vector<Column<Row>> &t, int count, int frames, int share, int exception, int sample,
                      int csvAt) {
    using C = Column<Row>;
    auto f = [](const Row &r) -> const Figures & { return r.figures; };
    t.push_back(C{.text = "count",
                  .textAt = count,
                  .align = Align::Right,
                  .csv = "count",
                  .csvAt = csvAt,
                  .json = "count",
                  .cell = [=](const Row &r, const CellContext &) { return std::to_string(f(r).count); },
                  .csvCell = [=](const Row &r, const CellContext &) { return std::to_string(f(r).count); },
                  .value = [=](const Row &r, const CellContext &) { return json(f(r).count); }});
    t.push_back(C{.text = "frames",
                  .textAt = frames,
                  .align = Align::Right,
                  .csv = "frames",
                  .csvAt = csvAt + 1,
                  .json = "frames",
                  .cell = [=](const Row &r, const CellContext &) { return std::to_string(f(r).frames); },
                  .csvCell = [=](const Row &r, const CellContext &) { return std::to_string(f(r).frames); },
                  .value = [=](const Row &r, const CellContext &) { return json(f(r).frames); }});
    t.push_back(C{.text = "share",
                  .textAt = share,
                  .align = Align::Right,
                  .csv = "share",
                  .csvAt = csvAt + 2,
                  .json = "share",
                  .cell = [=](const Row &r, const CellContext &) { return fixed(100 * f(r).share, 1) + "%"; },
                  .csvCell = [=](const Row &r, const CellContext &) { return fixed(f(r).share, 6); },
                  .value = [=](const Row &r, const CellContext &) { return json(f(r).share); }});
    t.push_back(C{.csv = "code",
                  .csvAt = csvAt + 3,
                  .json = "code",
                  .allTime = true,
                  .csvCell = [=](const Row &r, const CellContext &) { return std::to_string(f(r).code); },
                  .value = [=](const Row &r, const CellContext &) { return json(f(r).code); }});
    t.push_back(C{.text = "exception",
                  .textAt = exception,
                  .csv = "code_name",
                  .csvAt = csvAt + 4,
                  .json = "code_name",
                  .allTime = true,
                  .cell = [=](const Row &r, const CellContext &) { return oneLine(f(r).codeName); },
                  .csvCell = [=](const Row &r, const CellContext &) { return csvText(f(r).codeName); },
                  .value = [=](const Row &r, const CellContext &) { return json(f(r).codeName); }});
    t.push_back(C{.csv = "first_seen",
                  .csvAt = csvAt + 5,
                  .json = "first_seen",
                  .allTime = true,
                  .csvCell = [=](const Row &r, const CellContext &) { return csvText(seenText(f(r).firstSeen)); },
                  .value = [=](const Row &r, const CellContext &) { return seenJson(f(r).firstSeen); }});
    t.push_back(C{.csv = "last_seen",
                  .csvAt = csvAt + 6,
                  .json = "last_seen",
                  .allTime = true,
                  .csvCell = [=](const Row &r, const CellContext &) { return csvText(seenText(f(r).lastSeen)); },
                  .value = [=](const Row &r, const CellContext &) { return seenJson(f(r).lastSeen); }});
    auto member = [&](const char *name, std::function<json(const Row &, const CellContext &)> value) {
        t.push_back(C{.json = name, .allTime = true, .value = std::move(value)});
    };
    member("platforms", [=](const Row &r, const CellContext &) { return idCounts(f(r).platforms); });
    member("platform_names",
           [=](const Row &r, const CellContext &c) { return idNames(f(r).platforms, c.names, Kind::Platform); });
    member("languages", [=](const Row &r, const CellContext &) { return idCounts(f(r).languages); });
    member("language_names",
           [=](const Row &r, const CellContext &c) { return idNames(f(r).languages, c.names, Kind::Language); });
    member("adapters", [=](const Row &r, const CellContext &) { return namedCounts(f(r).adapters); });
    member("systems", [=](const Row &r, const CellContext &) { return namedCounts(f(r).systems); });
    member("comments", [=](const Row &r, const CellContext &) { return json(f(r).comments); });
    t.push_back(C{.text = "sample",
                  .textAt = sample,
                  .json = "sample",
                  .allTime = true,
                  .cell = [=](const Row &r, const CellContext &c) { return sampleText(f(r), c.crashDir); },
                  .value = [=](const Row &r, const CellContext &c) { return placeJson(f(r).sample, c.crashDir); }});
    member("stack", [=](const Row &r, const CellContext &) { return stackJson(f(r).stack); });
    t.push_back(C{.csv = "damaged",
                  .csvAt = csvAt + 7,
                  .json = "damaged",
                  .allTime = true,
                  .csvCell = [=](const Row &r, const CellContext &) { return std::to_string(f(r).damaged); },
                  .value = [=](const Row &r, const CellContext &) { return json(f(r).damaged); }});
}

// The correlations, last of the CSV and of the JSON members the figures
// give; kept by file, so of every day in a window.
template <class Row>
void addCorrelationsColumn(std::vector<Column<Row>> &t) {
    t.push_back(Column<Row>{
        .csv = "correlations",
        .csvAt = 1000,
        .json = "correlations",
        .allTime = true,
        .csvCell = [](const Row &r, const CellContext &) { return csvText(correlationsText(r.figures)); },
        .value = [](const Row &r, const CellContext &) { return correlationsJson(*r.figures.correlations); },
        .present = [](const Row &r) { return r.figures.correlations.has_value(); }});
}

// The row's rank, first in every output.
template <class Row>
void addRankColumn(std::vector<Column<Row>> &t) {
    t.push_back(Column<Row>{.text = "rank",
                            .textAt = 10,
                            .align = Align::Right,
                            .csv = "rank",
                            .csvAt = 10,
                            .json = "rank",
                            .cell = [](const Row &r, const CellContext &) { return std::to_string(r.rank); },
                            .csvCell = [](const Row &r, const CellContext &) { return std::to_string(r.rank); },
                            .value = [](const Row &r, const CellContext &) { return json(r.rank); }});
}

std::vector<Column<TitleRow>> makeTitleColumns() {
    using C = Column<TitleRow>;
    std::vector<C> t;
    addRankColumn(t);
    t.push_back(C{.text = "title",
                  .textAt = 1000,
                  .csv = "title",
                  .csvAt = 20,
                  .json = "title",
                  .cell = [](const TitleRow &r, const CellContext &) { return oneLine(r.title); },
                  .csvCell = [](const TitleRow &r, const CellContext &) { return csvText(r.title); },
                  .value = [](const TitleRow &r, const CellContext &) { return json(r.title); }});
    // A merged row's session types separated by spaces, their names by
    // semicolons.
    t.push_back(C{.text = "session",
                  .textAt = 60,
                  .csv = "session_type",
                  .csvAt = 30,
                  .json = "session_type",
                  .rows = InRows::OneSession,
                  .cell = [](const TitleRow &r, const CellContext &c) { return sessionTypesText(c.names, r); },
                  .csvCell = [](const TitleRow &r, const CellContext &) { return std::to_string(r.sessionType); },
                  .value = [](const TitleRow &r, const CellContext &) { return json(r.sessionType); }});
    t.push_back(
        C{.csv = "session_name",
          .csvAt = 170,
          .json = "session_name",
          .rows = InRows::OneSession,
          .csvCell = [](const TitleRow &r,
                        const CellContext &c) { return csvText(sessionNameCell(r.sessionType, c.names)); },
          .value = [](const TitleRow &r, const CellContext &c) { return sessionName(r.sessionType, c.names); }});
    t.push_back(C{.text = "session",
                  .textAt = 60,
                  .csv = "session_types",
                  .csvAt = 30,
                  .json = "session_types",
                  .rows = InRows::Merged,
                  .cell = [](const TitleRow &r, const CellContext &c) { return sessionTypesText(c.names, r); },
                  .csvCell =
                      [](const TitleRow &r, const CellContext &) {
                          std::string sessions;
                          for (const cxr::index::SessionCount &s : r.sessionTypes)
                              sessions += (sessions.empty() ? "" : " ") + std::to_string(s.sessionType);
                          return csvText(sessions);
                      },
                  .value = [](const TitleRow &r, const CellContext &c) { return sessionsJson(r, c.names, false); }});
    t.push_back(C{.csv = "session_names",
                  .csvAt = 170,
                  .json = "session_names",
                  .rows = InRows::Merged,
                  .csvCell =
                      [](const TitleRow &r, const CellContext &c) {
                          std::string names;
                          for (const cxr::index::SessionCount &s : r.sessionTypes) {
                              const std::string name = sessionNameCell(s.sessionType, c.names);
                              if (!name.empty()) names += (names.empty() ? "" : "; ") + name;
                          }
                          return csvText(names);
                      },
                  .value = [](const TitleRow &r, const CellContext &c) { return sessionsJson(r, c.names, true); }});
    t.push_back(C{.json = "signatures", .value = [](const TitleRow &r, const CellContext &) {
                      json signatures = json::array();
                      for (const uint32_t s : r.signatures) signatures.push_back(cxr::tree::signatureText(s));
                      return signatures;
                  }});
    t.push_back(C{.text = "versions",
                  .textAt = 70,
                  .json = "versions",
                  .cell =
                      [](const TitleRow &r, const CellContext &) {
                          const std::string first = firstVersionText(r), last = lastVersionText(r);
                          return first == last ? first : first + "-" + last;
                      },
                  .value =
                      [](const TitleRow &r, const CellContext &) {
                          json versions = json::array();
                          for (const auto &v : r.versions)
                              versions.push_back({{"version", cxr::tree::versionText(v.version)}, {"count", v.count}});
                          return versions;
                      }});
    t.push_back(C{.csv = "first_version",
                  .csvAt = 40,
                  .json = "first_version",
                  .csvCell = [](const TitleRow &r, const CellContext &) { return firstVersionText(r); },
                  .value = [](const TitleRow &r, const CellContext &) { return json(firstVersionText(r)); }});
    t.push_back(C{.csv = "last_version",
                  .csvAt = 50,
                  .json = "last_version",
                  .csvCell = [](const TitleRow &r, const CellContext &) { return lastVersionText(r); },
                  .value = [](const TitleRow &r, const CellContext &) { return json(lastVersionText(r)); }});
    // The text table's flags: new or gone.
    t.push_back(
        C{.text = "",
          .textAt = 80,
          .csv = "new",
          .csvAt = 60,
          .json = "new",
          .cell =
              [](const TitleRow &r, const CellContext &) {
                  return std::string(r.isNew ? "new" : r.gone ? "gone" : "");
              },
          .csvCell = [](const TitleRow &r, const CellContext &) { return std::string(r.isNew ? "true" : "false"); },
          .value = [](const TitleRow &r, const CellContext &) { return json(r.isNew); }});
    t.push_back(
        C{.csv = "gone",
          .csvAt = 70,
          .json = "gone",
          .csvCell = [](const TitleRow &r, const CellContext &) { return std::string(r.gone ? "true" : "false"); },
          .value = [](const TitleRow &r, const CellContext &) { return json(r.gone); }});
    t.push_back(C{
        .text = "delta",
        .textAt = 50,
        .align = Align::Right,
        .csv = "delta",
        .csvAt = 80,
        .json = "delta",
        .cell = [](const TitleRow &r, const CellContext &) { return deltaText(r.delta); },
        .csvCell = [](const TitleRow &r, const CellContext &) { return r.delta ? fixed(*r.delta, 6) : std::string(); },
        .value = [](const TitleRow &r, const CellContext &) { return r.delta ? json(*r.delta) : json(nullptr); }});
    addFigureColumns(t, 20, 40, 30, 100, 110, 90);
    t.push_back(C{.json = "samples", .allTime = true, .value = [](const TitleRow &r, const CellContext &) {
                      return samplesJson(r.figures.samples);
                  }});
    addCorrelationsColumn(t);
    // The triage state (in words in the text table) and its record's
    // members (triage_output.h), in their order.
    const char *const triage[] = {"state", "fixed_in", "regressed_in", "bug", "note"};
    for (std::size_t i = 0; i < std::size(triage); ++i) {
        C c{.csv = triage[i],
            .csvAt = 180 + static_cast<int>(i),
            .json = triage[i],
            .csvCell = [i](const TitleRow &r, const CellContext &) { return csvText(triageCsvTexts(r.triage).at(i)); },
            .value = [key = triage[i]](const TitleRow &r,
                                       const CellContext &) { return triageMembers(r.triage).at(key); }};
        if (i == 0) {
            c.text = "state";
            c.textAt = 90;
            c.cell = [](const TitleRow &r, const CellContext &) { return cxr::triage::stateText(r.triage); };
        }
        t.push_back(std::move(c));
    }
    return t;
}

std::vector<Column<TopRow>> makeBucketColumns() {
    using C = Column<TopRow>;
    std::vector<C> t;
    addRankColumn(t);
    t.push_back(
        C{.text = "signature",
          .textAt = 80,
          .csv = "signature",
          .csvAt = 20,
          .json = "signature",
          .cell = [](const TopRow &r, const CellContext &) { return cxr::tree::signatureText(r.signature); },
          .csvCell = [](const TopRow &r, const CellContext &) { return cxr::tree::signatureText(r.signature); },
          .value = [](const TopRow &r, const CellContext &) { return json(cxr::tree::signatureText(r.signature)); }});
    t.push_back(C{.text = "session",
                  .textAt = 50,
                  .csv = "session_type",
                  .csvAt = 30,
                  .json = "session_type",
                  .cell = [](const TopRow &r,
                             const CellContext &c) { return namedIdText(c.names, Kind::Session, r.sessionType); },
                  .csvCell = [](const TopRow &r, const CellContext &) { return std::to_string(r.sessionType); },
                  .value = [](const TopRow &r, const CellContext &) { return json(r.sessionType); }});
    t.push_back(C{.csv = "session_name",
                  .csvAt = 200,
                  .json = "session_name",
                  .csvCell = [](const TopRow &r,
                                const CellContext &c) { return csvText(sessionNameCell(r.sessionType, c.names)); },
                  .value = [](const TopRow &r, const CellContext &c) { return sessionName(r.sessionType, c.names); }});
    t.push_back(
        C{.text = "version",
          .textAt = 60,
          .csv = "version",
          .csvAt = 40,
          .json = "version",
          .cell = [](const TopRow &r, const CellContext &) { return cxr::tree::versionText(r.version()); },
          .csvCell = [](const TopRow &r, const CellContext &) { return cxr::tree::versionText(r.version()); },
          .value = [](const TopRow &r, const CellContext &) { return json(cxr::tree::versionText(r.version())); }});
    addFigureColumns(t, 20, 40, 30, 70, 90, 50);
    // The sample's top frame, last in the text table.
    t.push_back(
        C{.text = "top frame", .textAt = 1000, .allTime = true, .cell = [](const TopRow &r, const CellContext &) {
              return oneLine(topFrameText(r.figures.stack));
          }});
    addCorrelationsColumn(t);
    return t;
}

}  // namespace

const std::vector<Column<TopRow>> &bucketColumns() {
    static const std::vector<Column<TopRow>> columns = makeBucketColumns();
    return columns;
}

const std::vector<Column<TitleRow>> &titleColumns() {
    static const std::vector<Column<TitleRow>> columns = makeTitleColumns();
    return columns;
}

}  // namespace cxr::tool
