// The summaries of a selection's rows: every row counted, the first few
// kept in rank order.
#include "query/title_summaries.h"

#include <gtest/gtest.h>

namespace {

using cxr::index::TitleRow;
using cxr::triage::State;

TitleRow row(int64_t rank, State state, bool isNew) {
    TitleRow r;
    r.rank = rank;
    r.title = "T" + std::to_string(rank);
    r.triage.state = state;
    r.isNew = isNew;
    return r;
}

std::vector<int64_t> ranks(const cxr::index::SummaryRows &s) {
    std::vector<int64_t> out;
    for (const TitleRow &r : s.rows) out.push_back(r.rank);
    return out;
}

TEST(TitleSummaries, EveryRowCountsTheFirstAreKept) {
    cxr::index::TitleTable every;
    every.rows = {row(1, State::Open, true),      row(2, State::Regressed, false), row(3, State::Resolved, true),
                  row(4, State::Regressed, true), row(5, State::Regressed, false), row(6, State::Ignored, false)};
    const auto s = cxr::index::summarizeTitles(every, nullptr, 2);
    EXPECT_EQ(ranks(s.regressed), (std::vector<int64_t>{2, 4}));
    EXPECT_EQ(s.regressed.total, 3);
    EXPECT_EQ(ranks(s.newest), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(s.newest.total, 3);
    EXPECT_EQ(s.rising.total, 0);  // without a window, nothing rises

    // A window's rows: those that spike rise.
    std::vector<cxr::index::WindowFigures> window(every.rows.size());
    window[4].spike = cxr::index::Spike{};
    window[5].spike = cxr::index::Spike{};
    const auto w = cxr::index::summarizeTitles(every, &window, 10);
    EXPECT_EQ(ranks(w.rising), (std::vector<int64_t>{5, 6}));
    EXPECT_EQ(w.rising.total, 2);
    EXPECT_EQ(w.regressed.total, 3);
    EXPECT_EQ(cxr::index::summarizeTitles(every, &window, 0).regressed.rows.size(), 0u);
}

}  // namespace
