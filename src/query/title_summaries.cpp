#include "query/title_summaries.h"

namespace cxr::index {
namespace {

void add(SummaryRows &into, const TitleRow &row, std::size_t listed) {
    if (into.rows.size() < listed) into.rows.push_back(row);
    ++into.total;
}

}  // namespace

TitleSummaries summarizeTitles(const TitleTable &every, const std::vector<WindowFigures> *window, std::size_t listed) {
    TitleSummaries s;
    for (std::size_t i = 0; i < every.rows.size(); ++i) {
        const TitleRow &row = every.rows[i];
        if (row.triage.state == triage::State::Regressed) add(s.regressed, row, listed);
        if (row.isNew) add(s.newest, row, listed);
        if (window != nullptr && i < window->size() && (*window)[i].spike) add(s.rising, row, listed);
    }
    return s;
}

}  // namespace cxr::index
