// Internal to the record library and its tests.
#pragma once

namespace cxr_detail {

// Sets the construction guard of cxr_Create back to 0. A construction that
// ran out of memory leaves the guard raised for the rest of the process,
// so that every later construction yields a handler-fault record; tests
// that reach those paths call this to start the next case afresh. The
// library itself never calls it.
void resetCreateGuard();

}  // namespace cxr_detail
