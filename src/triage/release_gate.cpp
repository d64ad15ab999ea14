#include "triage/release_gate.h"

#include <cstdio>

namespace cxr::triage {

GateVerdict checkGate(std::span<const GateRow> rows, tree::Version version, int64_t versionCrashes, double minShare) {
    GateVerdict verdict;
    verdict.version = version;
    verdict.minShare = minShare;
    verdict.versionCrashes = versionCrashes;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const GateRow &r = rows[i];
        const double share =
            versionCrashes > 0 ? static_cast<double>(r.crashesInVersion) / static_cast<double>(versionCrashes) : 0;
        const State s = r.triage.state;
        if (s == State::Regressed && r.triage.regressedIn && *r.triage.regressedIn <= version)
            verdict.findings.push_back({i, GateReason::Regressed, share, r.crashesInVersion});
        else if ((s == State::Open || s == State::Regressed) && r.firstVersion == version && r.crashesInVersion > 0 &&
                 share >= minShare)
            verdict.findings.push_back({i, GateReason::New, share, r.crashesInVersion});
    }
    return verdict;
}

const char *reasonName(GateReason reason) { return reason == GateReason::Regressed ? "regressed" : "new"; }

std::string verdictLine(const GateVerdict &verdict) {
    std::size_t regressed = 0, fresh = 0;
    for (const GateFinding &f : verdict.findings) ++(f.reason == GateReason::Regressed ? regressed : fresh);
    char share[32];
    std::snprintf(share, sizeof share, "%g%%", verdict.minShare * 100);
    const std::string head = "gate " + tree::versionText(verdict.version) + ": ";
    const std::string crashes = std::to_string(verdict.versionCrashes) + " crashes of the version";
    if (verdict.passed())
        return head + "passed: no regressed row, no new row at " + share + " or more of its crashes (" + crashes + ")";
    return head + "failed: " + std::to_string(regressed) + " regressed " + (regressed == 1 ? "row" : "rows") + ", " +
           std::to_string(fresh) + " new " + (fresh == 1 ? "row" : "rows") + " at " + share +
           " or more of its crashes (" + crashes + ")";
}

}  // namespace cxr::triage
