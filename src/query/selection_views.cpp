#include "query/selection_views.h"

#include <algorithm>
#include <tuple>

#include "ingest/index_checks.h"
#include "query/selection_sql.h"

namespace cxr::index {
namespace {

using namespace query_sql;
using tree::Version;

Version versionOf(db::Statement &st, int major, int minor) {
    return {static_cast<uint16_t>(st.int64(major)), static_cast<uint16_t>(st.int64(minor))};
}

bool within(uint16_t session, const Version &version, const std::optional<uint16_t> &onlySession,
            const std::optional<Version> &onlyVersion) {
    return (!onlySession || session == *onlySession) && (!onlyVersion || version == *onlyVersion);
}

}  // namespace

SelectionViews::SelectionViews(db::Database &db, const TopSelection &selection)
    : name_(db.name()), bySource_(selection.source.has_value()) {
    const Where w(selection, false);
    readingSums(name_, [&] {
        auto st = db.prepare(
            "SELECT f.session_type, f.title, f.major, f.minor, f.buckets, f.crashes, f.frames, f.damaged "
            "FROM title_sums f" +
            w.sql());
        w.bind(*st);
        while (st->step())
            sums_.push_back({static_cast<uint16_t>(st->int64(0)), versionOf(*st, 2, 3), st->text(1), st->int64(4),
                             st->int64(5), st->int64(6), st->int64(7)});
        st->reset();
        if (!bySource_) {
            auto versions =
                db.prepare("SELECT f.session_type, f.major, f.minor, f.buckets FROM version_buckets f" + w.sql());
            w.bind(*versions);
            while (versions->step())
                buckets_.push_back(
                    {static_cast<uint16_t>(versions->int64(0)), versionOf(*versions, 1, 2), versions->int64(3)});
            versions->reset();
        }
    });
    auto st = db.prepare(
        "SELECT f.session_type, f.major, f.minor, f.source, f.path, f.stop_offset, f.stop_reason FROM files f" +
        w.andAlso("f.stop_offset IS NOT NULL"));
    w.bind(*st);
    while (st->step())
        stuck_.push_back({static_cast<uint16_t>(st->int64(0)),
                          versionOf(*st, 1, 2),
                          {st->text(3), st->text(4), st->int64(5), st->isNull(6) ? std::string() : st->text(6)}});
    st->reset();
    std::sort(stuck_.begin(), stuck_.end(), [](const Stuck &a, const Stuck &b) {
        return std::tie(a.file.source, a.file.path) < std::tie(b.file.source, b.file.path);
    });
}

SelectionSums SelectionViews::sums(std::optional<uint16_t> session, std::optional<Version> version) const {
    SelectionSums out;
    int64_t bucketsOfSource = 0;
    for (const Sums &s : sums_) {
        if (!within(s.session, s.version, session, version)) continue;
        TitleSums &t = out.titles[{s.session, s.title}];
        addCount(name_, t.crashes, s.crashes);
        addCount(name_, t.frames, s.frames);
        addCount(name_, t.damaged, s.damaged);
        addCount(name_, t.versions[s.version], s.crashes);
        addCount(name_, out.versionTotals[s.session][s.version], s.crashes);
        addCount(name_, out.perVersion[s.version], s.crashes);
        addCount(name_, out.totals.crashes, s.crashes);
        addCount(name_, out.totals.frames, s.frames);
        addCount(name_, out.totals.damaged, s.damaged);
        addCount(name_, bucketsOfSource, s.buckets);
    }
    // A source's buckets are its buckets of each title; across sources a
    // bucket several hosts have counts once.
    if (bySource_) {
        out.totals.buckets = bucketsOfSource;
    } else {
        for (const Buckets &b : buckets_)
            if (within(b.session, b.version, session, version)) addCount(name_, out.totals.buckets, b.buckets);
    }
    return out;
}

std::vector<StuckFile> SelectionViews::stuck(std::optional<uint16_t> session, std::optional<Version> version) const {
    std::vector<StuckFile> out;
    for (const Stuck &s : stuck_)
        if (within(s.session, s.version, session, version)) out.push_back(s.file);
    return out;
}

}  // namespace cxr::index
