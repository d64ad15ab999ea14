// The site's view model made from the index's rows.
#include "cxrtop/top_site.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "cli/frame_place.h"
#include "cxr_cxx/files.h"
#include "cxr_cxx/frame_reader.h"
#include "cxr_cxx/owned_record.h"
#include "cxr_cxx/record_text.h"
#include "cxr_cxx/symbolize.h"
#include "cxrtop/row_text.h"
#include "query/title_summaries.h"
#include "text/time_parse.h"
#include "text/visible_text.h"
#include "title/title_maker.h"
#include "tree/crash_tree.h"
#include "triage/triage_state.h"

namespace cxr::tool {
namespace {

uint64_t count(int64_t n) { return n > 0 ? static_cast<uint64_t>(n) : 0; }

std::vector<cxr::site::NamedCount> named(const std::vector<cxr::index::NamedCount> &counts) {
    std::vector<cxr::site::NamedCount> out;
    for (const auto &c : counts) out.push_back({c.name, count(c.count)});
    return out;
}

// Counts by id (decimal texts), each id shown with its name when names
// holds one.
std::vector<cxr::site::NamedCount> namedIds(const std::vector<cxr::index::NamedCount> &counts,
                                            const cxr::names::IdNames *names, cxr::names::Kind kind) {
    std::vector<cxr::site::NamedCount> out = named(counts);
    if (names == nullptr) return out;
    for (cxr::site::NamedCount &c : out) {
        const auto id = cxr::tree::parseSession(c.name);  // an id: 0 to 65535 in decimal
        if (id) c.name = namedIdText(*names, kind, *id);
    }
    return out;
}

}  // namespace

void nameSessions(cxr::site::Site &site, const std::vector<uint16_t> &ids, const cxr::names::IdNames *names) {
    if (names == nullptr) return;
    for (const uint16_t id : ids)
        if (names->find(cxr::names::Kind::Session, id) != nullptr)
            site.sessionNames[std::to_string(id)] = namedIdText(*names, cxr::names::Kind::Session, id);
}

namespace {

// The session types of the site's rows named.
void nameRowSessions(cxr::site::Site &site, const cxr::names::IdNames *names) {
    std::vector<uint16_t> ids;
    for (const cxr::site::Row &r : site.rows)
        for (const cxr::site::NamedCount &s : r.sessionTypes)
            if (const auto id = cxr::tree::parseSession(s.name)) ids.push_back(*id);
    nameSessions(site, ids, names);
}

// The site without its rows: the selection's totals, its crashes per
// version in version order (numeric, major then minor) and its stuck files.
cxr::site::Site siteFrame(const cxr::index::TopTotals &t, const std::map<cxr::tree::Version, uint64_t> &perVersion,
                          const std::vector<cxr::index::StuckFile> &stuck, const SiteSource &source) {
    cxr::site::Site site;
    site.selection = source.selection;
    site.generated = source.generated;
    site.totals = {count(t.crashes), count(t.frames), count(t.buckets), count(t.damaged)};
    for (const auto &[v, n] : perVersion) site.versions.push_back({cxr::tree::versionText(v), n});
    for (const cxr::index::StuckFile &f : stuck) site.stuck.push_back({f.source, f.path, count(f.offset), f.reason});
    return site;
}

// What a title's row and a bucket's row have alike: their rank, session
// type and figures, with the sample's report.
void copyFigures(cxr::site::Row &r, int64_t rank, uint16_t sessionType, const cxr::index::Figures &f,
                 const SiteSource &source) {
    r.rank = static_cast<int>(rank);
    r.count = count(f.count);
    r.frames = count(f.frames);
    r.damaged = count(f.damaged);
    r.share = f.share;
    r.exceptionName = f.codeName;
    if (f.sample) r.exceptionCode = f.code;  // a row without a frame has no code
    r.firstSeen = seenText(f.firstSeen);
    r.lastSeen = seenText(f.lastSeen);
    r.sessionTypes = {{std::to_string(sessionType), r.count}};
    r.platforms = namedIds(f.platforms, source.names, cxr::names::Kind::Platform);
    r.languages = namedIds(f.languages, source.names, cxr::names::Kind::Language);
    r.adapters = named(f.adapters);
    r.systems = named(f.systems);
    r.comments = f.comments;
    r.topFrame = topFrameText(f.stack);
    // Symbolized as the titles are, with the place beside the function.
    if (source.catalog != nullptr && !f.stack.empty()) {
        const std::vector<std::string> names =
            cxr::symbolize(source.catalog, {f.stack.front()}, cxr::CacheFiles::Untouched);
        const std::string symbolized =
            names.empty() ? r.topFrame : cxr::title::frameText(f.stack.front(), names.front());
        if (symbolized != r.topFrame) r.topFrame = symbolized + " (" + r.topFrame + ")";
    }
    if (f.sample) {
        // The argument that gives cxrdump this frame alone, to be pasted.
        r.sampleOrigin = cxr::cli::framePlaceText(source.crashDir, f.sample->file, f.sample->offset);
        r.sampleReport = sampleReport(source.crashDir, *f.sample, source.catalog);
    }
    for (const cxr::index::SampleFrame &s : f.samples) {
        // The newest version's sample is most often the row's own, read above.
        const bool same = f.sample && f.sample->file == s.place.file && f.sample->offset == s.place.offset;
        r.samples.push_back({cxr::tree::versionText({s.major, s.minor}),
                             cxr::cli::framePlaceText(source.crashDir, s.place.file, s.place.offset),
                             same ? r.sampleReport : sampleReport(source.crashDir, s.place, source.catalog)});
    }
    if (f.correlations) {
        r.correlations.emplace();
        for (const cxr::index::Correlation &c : *f.correlations)
            r.correlations->push_back({c.kind, c.value, c.inRowShare, c.overallShare, c.difference});
    }
}

// A file of the crash tree as the index names it: relative, and inside the
// tree (the index may have been written by another host).
bool insideTree(const std::string &file) {
    const std::filesystem::path p(file);
    if (p.empty() || p.is_absolute()) return false;
    return std::none_of(p.begin(), p.end(), [](const std::filesystem::path &part) { return part == ".."; });
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::string titleKey(bool acrossSessions, const cxr::index::TitleRow &row) {
    // A title names one row per session type, or one merged row.
    return acrossSessions ? "title * " + row.title : "title " + std::to_string(row.sessionType) + " " + row.title;
}

void addSummaries(cxr::site::Site &site, const cxr::index::TitleTable &every,
                  const std::vector<cxr::index::WindowFigures> *window, const std::string &command) {
    constexpr std::size_t kListed = 10;
    const cxr::index::TitleSummaries s = cxr::index::summarizeTitles(every, window, kListed);
    const auto section = [&](const char *id, const char *heading, const cxr::index::SummaryRows &rows,
                             const std::string &option, auto detail) {
        cxr::site::Summary out;
        out.id = id;
        out.heading = heading;
        for (const cxr::index::TitleRow &r : rows.rows)
            out.items.push_back({titleKey(every.acrossSessions, r), r.title, detail(r), static_cast<int>(r.rank)});
        out.more = count(rows.total) - out.items.size();
        out.moreCommand = command + " " + option;
        site.summaries.push_back(std::move(out));
    };
    section("regressed", "Regressed", s.regressed, "--state regressed",
            [](const cxr::index::TitleRow &r) { return cxr::triage::stateText(r.triage); });
    section("new-rows", "New in this version", s.newest, "--limit 0 (the rows marked new)",
            [](const cxr::index::TitleRow &r) { return "new in " + lastVersionText(r); });
    if (window != nullptr)
        section("rising", "Rising", s.rising, "--spiking", [](const cxr::index::TitleRow &r) {
            return std::to_string(r.figures.count) + " crashes in the window";
        });
}

std::string sampleReport(const std::string &crashDir, const cxr::index::FramePlace &place, cxr_mapcat_t *catalog) {
    const std::string where = place.file + " offset " + std::to_string(place.offset);
    if (crashDir.empty() || !insideTree(place.file) || place.offset < 0)
        return "(the sample record is not in this crash tree: " + where + ")";
    const std::string path = crashDir + "/" + place.file;
    std::string why;
    // Never blocks: a fifo or a device put in the log's place is refused.
    const Fd f{cxr::openRegularFile(path, why)};
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "(the sample record's log cannot be read: " + where + ")";
    cxr::FrameReader reader = cxr::FrameReader::ofFile(f.fd, place.offset, static_cast<int64_t>(st.st_size));
    cxr::Frame frame;
    if (reader.next(frame) != cxr::Step::Frame) return "(no whole frame at the sample's place any more: " + where + ")";
    cxr::OwnedRecord record(frame.buf);
    if (!record.decoded()) return "(the sample record does not decode: " + where + ")";
    if (catalog != nullptr) cxr::symbolizeRecord(record.cxr, catalog, cxr::CacheFiles::Untouched);
    std::string text = cxr::reportText(record.cxr);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

cxr::site::Site siteOf(const cxr::index::TitleTable &rows, const SiteSource &source) {
    std::map<cxr::tree::Version, uint64_t> perVersion;
    for (const auto &v : rows.versions) perVersion[v.version] += count(v.count);
    cxr::site::Site site = siteFrame(rows.totals, perVersion, rows.stuck, source);
    site.rowsInSelection = count(rows.rowsInSelection);
    for (const cxr::index::TitleRow &t : rows.rows) {
        cxr::site::Row r;
        copyFigures(r, t.rank, t.sessionType, t.figures, source);
        r.key = titleKey(rows.acrossSessions, t);
        r.sessionTypes.clear();
        for (const auto &s : t.sessionTypes) r.sessionTypes.push_back({std::to_string(s.sessionType), count(s.count)});
        r.title = t.title;
        for (const uint32_t s : t.signatures) r.signatures.push_back(cxr::tree::signatureText(s));
        for (const auto &v : t.versions) r.versions.push_back({cxr::tree::versionText(v.version), count(v.count)});
        r.firstVersion = firstVersionText(t);
        r.lastVersion = lastVersionText(t);
        r.isNew = t.isNew;
        r.isGone = t.gone;
        r.delta = t.delta;
        r.state = cxr::triage::stateName(t.triage.state);
        r.stateDetail = cxr::triage::stateText(t.triage);
        r.bug = t.triage.bug.value_or("");
        r.note = t.triage.note.value_or("");
        site.rows.push_back(std::move(r));
    }
    nameRowSessions(site, source.names);
    return site;
}

cxr::site::Site siteOf(const cxr::index::WindowTable &rows, const SiteSource &source) {
    cxr::site::Site site = siteOf(rows.table, source);
    for (std::size_t i = 0; i < site.rows.size() && i < rows.rows.size(); ++i) {
        const cxr::index::WindowFigures &f = rows.rows[i];
        cxr::site::RowTrend t;
        for (std::size_t d = 0; d < f.daily.size(); ++d)
            t.days.push_back({cxr::text::dayText(rows.window.firstDay + static_cast<int64_t>(d)), count(f.daily[d])});
        t.compared = rows.window.compare;
        t.rankChange = f.rankChange;
        t.rising = f.spike.has_value();
        t.newInWindow = f.newInWindow;
        site.rows[i].trend = std::move(t);
    }
    return site;
}

cxr::site::Site siteOf(const cxr::index::TopTable &buckets, int64_t limit, const SiteSource &source) {
    std::map<cxr::tree::Version, uint64_t> perVersion;
    for (const auto &row : buckets.rows) perVersion[row.version()] += count(row.figures.count);
    cxr::site::Site site = siteFrame(buckets.totals, perVersion, buckets.stuck, source);
    site.rowsInSelection = buckets.rows.size();
    const size_t shown = limit <= 0 ? buckets.rows.size() : std::min(static_cast<size_t>(limit), buckets.rows.size());
    for (size_t i = 0; i < shown; ++i) {
        const cxr::index::TopRow &t = buckets.rows[i];
        cxr::site::Row r;
        copyFigures(r, t.rank, t.sessionType, t.figures, source);
        const std::string signature = cxr::tree::signatureText(t.signature);
        const std::string version = cxr::tree::versionText(t.version());
        r.key = "bucket " + std::to_string(t.sessionType) + "/" + version + "/" + signature;
        // Without a title, the top frame names the row (the signature is shown beside it).
        r.title = t.title ? *t.title : (r.topFrame.empty() ? signature : r.topFrame);
        r.signatures = {signature};
        r.versions = {{version, r.count}};
        r.firstVersion = r.lastVersion = version;
        site.rows.push_back(std::move(r));
    }
    nameRowSessions(site, source.names);
    return site;
}

}  // namespace cxr::tool
