// cxrtop: the top crashers of the crash index, as a table, JSON Lines,
// CSV or a static web site.
//
// Exit status: 0; 1 for a usage error, when there is no index to read or it
// is damaged, when the selection holds no crash, or when the output cannot
// be written; 3 when the release gate (--gate) fails.
#include <cstdio>
#include <ctime>

#include "cli/out_of_memory.h"
#include "cxrtop/top_run.h"
#include "db/pg_uri.h"
#include "query/request_parse.h"

static int runMain(int argc, char **argv) {
    const cxr::query::ParsedRequest parsed = cxr::query::parseRequest(argc, argv, std::time(nullptr));
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    if (!parsed.request) return parsed.status;
    const cxr::cli::Reading reading("the index " + cxr::db::shownDatabase(parsed.request->db));
    cxr::tool::Answer answer;
    if (const std::optional<int> status = cxr::tool::answerRequest(*parsed.request, answer)) return *status;
    return cxr::tool::printAnswer(*parsed.request, answer);
}

int main(int argc, char **argv) {
    return cxr::cli::guardMemory("cxrtop", [&] { return runMain(argc, argv); });
}
