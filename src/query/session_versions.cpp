#include "query/session_versions.h"

#include <algorithm>

#include "query/selection_sql.h"

namespace cxr::index {

using namespace query_sql;

std::vector<SessionVersion> sessionVersions(db::Database &db, const TopSelection &selection) {
    const Where w(selection, false);
    auto st = db.prepare("SELECT DISTINCT f.session_type, f.major, f.minor FROM files f" + w.andAlso("f.count > 0"));
    w.bind(*st);
    std::vector<SessionVersion> out;
    while (st->step()) {
        const int64_t session = st->int64(0), major = st->int64(1), minor = st->int64(2);
        // Outside data: a key no crash tree can have is none of the choices.
        if (session < 0 || session > 65535 || major < 0 || major > 65535 || minor < 0 || minor > 65535) continue;
        out.push_back({static_cast<uint16_t>(session), {static_cast<uint16_t>(major), static_cast<uint16_t>(minor)}});
    }
    st->reset();
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace cxr::index
