#include "triage/triage_action.h"

namespace cxr::triage {
namespace {

tree::Version versionOf(const std::string &option, const std::string &text) {
    const std::optional<tree::Version> v = tree::parseVersion(text);
    if (!v) throw ActionError(option + " wants major.minor, such as 2.1, not \"" + text + "\"");
    return *v;
}

}  // namespace

TriageChange changeOf(const ActionWords &w) {
    TriageChange change;
    const std::string &a = w.action;
    if (a != "resolve" && a != "ignore" && a != "reopen" && a != "note" && a != "link")
        throw ActionError("unknown action \"" + a + "\"; one of resolve, ignore, reopen, note, link");
    if (w.in && a != "resolve") throw ActionError("--in goes with resolve only");
    if (w.until && a != "ignore") throw ActionError("--until goes with ignore only");
    change.action = a;
    if (a == "resolve") {
        if (!w.in) throw ActionError("resolve needs --in M.N, the version the fix is in");
        change.decision = Decision::Resolved;
        change.fixedIn = versionOf("--in", *w.in);
        change.action += " --in " + tree::versionText(*change.fixedIn);
    } else if (a == "ignore") {
        change.decision = Decision::Ignored;
        if (w.until) {
            change.until = versionOf("--until", *w.until);
            change.action += " --until " + tree::versionText(*change.until);
        }
    } else if (a == "reopen") {
        change.decision = Decision::Open;
    } else if (a == "note" && !w.note) {
        throw ActionError("note needs --note TEXT");
    } else if (a == "link" && !w.bug) {
        throw ActionError("link needs --bug URL");
    }
    if (w.bug) {
        change.bug = *w.bug;
        change.action += " --bug " + *w.bug;
    }
    if (w.note) {
        change.note = *w.note;
        change.action += " --note " + *w.note;
    }
    return change;
}

}  // namespace cxr::triage
