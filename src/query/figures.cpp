#include "query/figures.h"

#include <algorithm>

namespace cxr::index {

void sortBreakdowns(Figures &f) {
    auto byId = [](const NamedCount &a, const NamedCount &b) { return std::stoll(a.name) < std::stoll(b.name); };
    auto largest = [](const NamedCount &a, const NamedCount &b) {
        return a.count != b.count ? a.count > b.count : a.name < b.name;
    };
    std::sort(f.platforms.begin(), f.platforms.end(), byId);
    std::sort(f.languages.begin(), f.languages.end(), byId);
    std::sort(f.codes.begin(), f.codes.end(), largest);
    std::sort(f.adapters.begin(), f.adapters.end(), largest);
    std::sort(f.systems.begin(), f.systems.end(), largest);
}

}  // namespace cxr::index
