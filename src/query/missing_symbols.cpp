#include "query/missing_symbols.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "cxr_cxx/stack_frame.h"
#include "ingest/bucket_titles.h"
#include "ingest/index_checks.h"
#include "query/selection_sql.h"
#include "title/title_maker.h"

namespace cxr::index {
namespace {

using namespace query_sql;

// A module of the stacks: an entry with a checksum lies in one (one
// without lies outside any module); a module without a name reads as ''
// on both databases, whether its name is null or empty.
constexpr const char *kModule = "COALESCE(s.module, '')";
constexpr const char *kInModule = "s.crc IS NOT NULL";

// The modules of the selection's stacks with the sums of the files whose
// stack has an entry in them (each file once, however many entries),
// unordered (the databases' collations of text differ; they are sorted
// here).
struct ModuleCol {
    enum : int { module, crc, crashes, frames };
};
std::string modulesSql(const Where &w, bool inWindow) {
    if (!inWindow)
        return std::string("SELECT m.module, m.crc, SUM(m.count), SUM(m.frames) FROM (SELECT DISTINCT f.id, ") +
               kModule + " AS module, s.crc, f.count, f.frames FROM file_stack s JOIN files f ON f.id = s.file_id" +
               w.andAlso(kInModule) + ") AS m GROUP BY m.module, m.crc";
    // A file's frames share its stack: its crashes of the window's days
    // are its crashes with that stack.
    const int n = w.params();
    return std::string("SELECT m.module, m.crc, SUM(d.crashes), SUM(d.frames) FROM (SELECT DISTINCT f.id, ") + kModule +
           " AS module, s.crc FROM file_stack s JOIN files f ON f.id = s.file_id" + w.andAlso(kInModule) +
           ") AS m JOIN (SELECT file_id, SUM(crashes) AS crashes, SUM(frames) AS frames FROM file_days WHERE day >= $" +
           std::to_string(n + 1) + " AND day < $" + std::to_string(n + 2) +
           " GROUP BY file_id) AS d ON d.file_id = m.id GROUP BY m.module, m.crc";
}

// With a window, the condition that a file has crashes on its days.
std::string inWindowSql(const Where &w, bool inWindow) {
    if (!inWindow) return "";
    const int n = w.params();
    return " AND EXISTS (SELECT 1 FROM file_days d WHERE d.file_id = f.id AND d.day >= $" + std::to_string(n + 1) +
           " AND d.day < $" + std::to_string(n + 2) + ")";
}

// The versions each module of the selection's stacks appears in, unordered.
struct VersionCol {
    enum : int { module, crc, major, minor };
};
std::string versionsSql(const Where &w, bool inWindow) {
    return std::string("SELECT DISTINCT ") + kModule +
           ", s.crc, f.major, f.minor FROM file_stack s JOIN files f ON f.id = s.file_id" +
           w.andAlso(kInModule + inWindowSql(w, inWindow));
}

// The titled buckets with files in the selection, with the entries in a
// module of the stack their title was made from (ingest/bucket_titles.h).
// The selection's clause reads the files of the bucket.
struct TitleEntryCol {
    enum : int { session, title, module, crc, offset };
};
std::string titleEntriesSql(const Where &w, bool inWindow) {
    return std::string("SELECT b.session_type, b.title, ") + kModule +
           ", s.crc, s.entry_offset FROM buckets b JOIN file_stack s ON s.file_id = (" + kTitleFileOfBucket +
           ") WHERE b.title IS NOT NULL AND " + kInModule + " AND EXISTS (SELECT 1 FROM files f" +
           w.andAlso(
               "f.session_type = b.session_type AND f.major = b.major AND f.minor = b.minor AND f.signature = "
               "b.signature" +
               inWindowSql(w, inWindow)) +
           ")";
}

using ModuleKey = std::pair<std::string, uint32_t>;

ModuleKey moduleOf(db::Statement &st, int module, int crc) {
    return {st.text(module), static_cast<uint32_t>(st.int64(crc))};
}

// Whether text is one of the texts the title joins.
bool titleKeeps(std::string_view title, std::string_view text) {
    const std::string_view sep = cxr::title::kSeparator;
    for (std::size_t start = 0;;) {
        const std::size_t end = title.find(sep, start);
        if (title.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == text)
            return true;
        if (end == std::string_view::npos) return false;
        start = end + sep.size();
    }
}

}  // namespace

MissingSymbols loadMissingSymbols(db::Database &db, const TopSelection &sel, const std::set<uint32_t> &mapped,
                                  const std::optional<TimeWindow> &window) {
    const std::string &name = db.name();
    const Where w(sel, false);
    const bool inWindow = window.has_value();
    // The selection's values, then the window's days.
    auto bind = [&](db::Statement &st) {
        int i = w.bind(st);
        if (!inWindow) return;
        st.bind(++i, window->firstDay);
        st.bind(++i, window->endDay);
    };
    MissingSymbols out;
    std::map<ModuleKey, MissingModule> missing;
    readingSums(name, [&] {
        auto st = db.prepare(modulesSql(w, inWindow));
        bind(*st);
        while (st->step()) {
            ++out.modules;
            ModuleKey key = moduleOf(*st, ModuleCol::module, ModuleCol::crc);
            if (mapped.count(key.second) > 0) continue;
            MissingModule &m = missing[key];
            m.module = key.first;
            m.checksum = key.second;
            m.crashes = checkedCount(name, st->int64(ModuleCol::crashes));
            m.frames = checkedCount(name, st->int64(ModuleCol::frames));
        }
        st->reset();
    });
    {
        auto st = db.prepare(versionsSql(w, inWindow));
        bind(*st);
        while (st->step()) {
            const auto it = missing.find(moduleOf(*st, VersionCol::module, VersionCol::crc));
            if (it != missing.end())
                it->second.versions.push_back({static_cast<uint16_t>(st->int64(VersionCol::major)),
                                               static_cast<uint16_t>(st->int64(VersionCol::minor))});
        }
    }
    {
        // Each module's title rows, by session type and title.
        std::map<ModuleKey, std::set<std::pair<int64_t, std::string>>> titles;
        auto st = db.prepare(titleEntriesSql(w, inWindow));
        bind(*st);
        while (st->step()) {
            ModuleKey key = moduleOf(*st, TitleEntryCol::module, TitleEntryCol::crc);
            if (missing.count(key) == 0) continue;
            cxr::StackFrame entry;
            entry.module = key.first;
            entry.crc = key.second;
            entry.offset = static_cast<uint32_t>(st->int64(TitleEntryCol::offset));
            std::string title = st->text(TitleEntryCol::title);
            if (titleKeeps(title, cxr::title::frameText(entry, "")))
                titles[key].emplace(st->int64(TitleEntryCol::session), std::move(title));
        }
        for (auto &[key, rows] : titles) missing[key].titles = static_cast<int64_t>(rows.size());
    }
    for (auto &[key, m] : missing) {
        std::sort(m.versions.begin(), m.versions.end());
        out.rows.push_back(std::move(m));
    }
    std::stable_sort(out.rows.begin(), out.rows.end(),
                     [](const MissingModule &a, const MissingModule &b) { return a.crashes > b.crashes; });
    return out;
}

std::optional<std::set<uint32_t>> recordedMaps(db::Database &db) {
    auto st = db.prepare("SELECT checksum, mapped FROM title_maps");
    bool any = false;
    std::set<uint32_t> mapped;
    while (st->step()) {
        any = true;
        const int64_t crc = st->int64(0);
        if (crc < 0 || crc > 0xffffffffLL) throwDamaged(db.name(), "a module checksum that cannot be one");
        if (st->int64(1) != 0) mapped.insert(static_cast<uint32_t>(crc));
    }
    if (!any) return std::nullopt;
    return mapped;
}

}  // namespace cxr::index
