#include "query/row_samples.h"

namespace cxr::index {

std::vector<SampleFrame> rowSamples(const std::map<tree::Version, int64_t> &versions,
                                    const std::function<const TopRow *(tree::Version)> &latestOf) {
    std::vector<SampleFrame> out;
    for (auto it = versions.rbegin(); it != versions.rend() && out.size() < kSamplesKept; ++it) {
        const TopRow *bucket = latestOf(it->first);
        if (bucket == nullptr || !bucket->latest) continue;
        out.push_back({*bucket->latest, it->first.major, it->first.minor});
    }
    return out;
}

}  // namespace cxr::index
