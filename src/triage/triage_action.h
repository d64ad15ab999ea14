// One cxrtriage action from its words: the action's name and the options
// given with it, checked against each other, as the change it makes and
// the text its history row keeps.
//
//   resolve --in M.N       resolved, fixed in M.N (required)
//   ignore [--until M.N]   ignored, until a crash of M.N or later (or forever)
//   reopen                 open again
//   note                   only --note (required)
//   link                   only --bug (required)
// --bug URL and --note TEXT go with any action; an empty one removes it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "triage/triage_store.h"

namespace cxr::triage {

// The words of an action, as given.
struct ActionWords {
    std::string action;
    std::optional<std::string> in, until;  // versions, M.N
    std::optional<std::string> bug, note;
};

// An action that cannot be made: the message says why, for a user.
class ActionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The change words ask for. Throws ActionError for an unknown action, a
// version that is not M.N, an option that does not go with the action, or
// a required one missing.
TriageChange changeOf(const ActionWords &words);

}  // namespace cxr::triage
