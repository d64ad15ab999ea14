// The Unix user an action is written under in the triage history: the
// name of the effective user id from the system's user database, never
// from the environment a caller can set; the id in decimal when the
// database has no name for it.
#pragma once

#include <string>

namespace cxr::triage {

std::string effectiveUser();

}  // namespace cxr::triage
