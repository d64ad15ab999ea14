// Hosts whose clocks disagree by an hour, indexing and triaging one index:
// a fresh resolve stays resolved and passes its gate (new rows aside), a regression
// indexed after it counts, whichever way the indexing host's clock is off.
// Run on the index dbArgs name (none: the tree's SQLite file).
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/index_tree.h"

namespace cxr::test {

// "YYYY-MM-DDTHH:MM:SSZ" of t.
inline std::string isoTime(std::time_t t) {
    char text[32];
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

inline void checkSkewedClocks(const std::string &crash, const std::vector<std::string> &dbArgs) {
    const std::string title = "game.exe@0x2480";
    auto run = [&](const char *bin, std::vector<std::string> args) {
        args.insert(args.begin(), dbArgs.begin(), dbArgs.end());
        args.insert(args.begin(), bin);
        args.push_back(crash);
        return runProgram(args);
    };
    auto index = [&](std::time_t seenAt) {
        const Outcome o = run(CXRINDEX_BIN, {"--quiet", "--seen-at", isoTime(seenAt)});
        ASSERT_EQ(o.status, 0) << o.err;
    };
    auto state = [&] {
        const Outcome o = run(CXRTOP_BIN, {"--json", "--limit", "0", "--session", "3", "--state", "all"});
        EXPECT_EQ(o.status, 0) << o.err;
        for (const nlohmann::json &r : jsonLines(o.out))
            if (r["title"] == title) return r["state"].get<std::string>() + " " + r["regressed_in"].dump();
        return std::string("no row");
    };
    const std::time_t now = std::time(nullptr);

    // The indexing host runs an hour ahead of the triaging one.
    ASSERT_TRUE(cxr::examples::appendToTree(crash, cxr::examples::buildFrames(1, 3, 1, 10)));
    index(now + 3600);
    const Outcome resolve = run(CXRTRIAGE_BIN, {"--session", "3", title, "resolve", "--in", "1.10"});
    ASSERT_EQ(resolve.status, 0) << resolve.err;
    EXPECT_EQ(state(), "resolved null");
    Outcome gate = run(CXRTOP_BIN, {"--gate", "1.10", "--gate-share", "1"});
    EXPECT_EQ(gate.status, 0) << gate.out << gate.err;
    // A run with nothing new sees no crash.
    index(now + 3600);
    EXPECT_EQ(state(), "resolved null");

    // New crashes of 1.10, indexed after the resolve by a host an hour
    // behind: regressed all the same.
    ASSERT_TRUE(cxr::examples::appendToTree(crash, cxr::examples::buildFrames(2, 3, 1, 10)));
    index(now - 3600);
    EXPECT_EQ(state(), "regressed \"1.10\"");
    gate = run(CXRTOP_BIN, {"--gate", "1.10", "--gate-share", "1"});
    EXPECT_EQ(gate.status, 3) << gate.out << gate.err;

    // Resolved again: the crashes indexed before it do not count, the next
    // ones, from a host a day behind, do.
    const Outcome again = run(CXRTRIAGE_BIN, {"--session", "3", title, "resolve", "--in", "1.10"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(state(), "resolved null");
    ASSERT_TRUE(cxr::examples::appendToTree(crash, cxr::examples::buildFrames(3, 3, 1, 10)));
    index(now - 86400);
    EXPECT_EQ(state(), "regressed \"1.10\"");
}

}  // namespace cxr::test
