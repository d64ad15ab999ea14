#include "names/names_choice.h"

#include "cxr_cxx/files.h"
#include "tree/crash_tree.h"

namespace cxr::names {

IdNames chooseNames(const std::string &given, const std::string &crashDir) {
    if (!given.empty()) return IdNames::load(given);
    if (!crashDir.empty()) {
        const std::string own = tree::namesPath(crashDir);
        if (!isMissing(own)) return IdNames::load(own, true);
    }
    return IdNames::defaults();
}

}  // namespace cxr::names
