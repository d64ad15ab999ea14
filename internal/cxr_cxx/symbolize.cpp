#include "cxr_cxx/symbolize.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "map/map_internal.h"

namespace cxr {
namespace {

// Frames as the record symbolization reads: one module per distinct
// (name, checksum). Its arrays and texts are malloc memory, as in a
// decoded record, so that cxr_Destroy releases them with what
// symbolization adds.
class FrameRecord {
public:
    explicit FrameRecord(const std::vector<StackFrame> &frames) {
        try {
            fill(frames);
        } catch (...) {
            cxr_Destroy(&rec_);
            throw;
        }
    }
    ~FrameRecord() { cxr_Destroy(&rec_); }
    FrameRecord(const FrameRecord &) = delete;
    FrameRecord &operator=(const FrameRecord &) = delete;

    cxr_t &record() { return rec_; }

private:
    void fill(const std::vector<StackFrame> &frames) {
        std::vector<std::pair<std::string, uint32_t>> modules;
        std::vector<cxr_stack_entry_t> entries;
        for (const StackFrame &f : frames) {
            uint32_t index = 0;
            if (f.module || f.crc) {
                const std::pair<std::string, uint32_t> key{f.module.value_or(""), f.crc.value_or(0)};
                std::size_t i = 0;
                while (i < modules.size() && modules[i] != key) ++i;
                if (i == modules.size()) modules.push_back(key);
                index = static_cast<uint32_t>(i + 1);
            }
            entries.push_back({index, f.offset});
        }
        if (!entries.empty()) {
            rec_.stk = static_cast<cxr_stack_entry_t *>(std::malloc(entries.size() * sizeof(cxr_stack_entry_t)));
            if (rec_.stk == nullptr) throw std::bad_alloc();
            std::copy(entries.begin(), entries.end(), rec_.stk);
            rec_.nstk = static_cast<uint32_t>(entries.size());
        }
        if (!modules.empty()) {
            rec_.mod = static_cast<cxr_modfile_t *>(std::calloc(modules.size(), sizeof(cxr_modfile_t)));
            if (rec_.mod == nullptr) throw std::bad_alloc();
            rec_.nmod = static_cast<uint32_t>(modules.size());
            for (std::size_t i = 0; i < modules.size(); ++i) {
                rec_.mod[i].crc = modules[i].second;
                if (!modules[i].first.empty() && (rec_.mod[i].name = strdup(modules[i].first.c_str())) == nullptr)
                    throw std::bad_alloc();
            }
        }
    }

    cxr_t rec_{};
};

}  // namespace

namespace {
cxr::detail::CacheUse useOf(CacheFiles files) {
    return files == CacheFiles::Written ? cxr::detail::CacheUse::ReadWrite : cxr::detail::CacheUse::ReadOnly;
}
}  // namespace

dp_result_t symbolizeRecord(cxr_t &rec, cxr_mapcat_t *cat, CacheFiles files) {
    return cxr::detail::getAllInfo(&rec, cat, useOf(files));
}

void releaseCatalog(cxr_mapcat_t *cat, CacheFiles files) { cxr::detail::destroyCatalog(cat, useOf(files)); }

std::vector<std::string> symbolize(cxr_mapcat_t *cat, const std::vector<StackFrame> &frames, CacheFiles files) {
    std::vector<std::string> names(frames.size());
    if (cat == nullptr) return names;
    FrameRecord rec(frames);
    // A symbolization that fails part way leaves the entries it did not
    // reach without names.
    symbolizeRecord(rec.record(), cat, files);
    const cxr_t &r = rec.record();
    if (r.modfunc == nullptr) return names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (r.modfunc[i].name != nullptr) names[i] = r.modfunc[i].name;
    return names;
}

}  // namespace cxr
