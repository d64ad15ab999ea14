// The digest of the rules, the catalog and the catalog's maps: 64-bit
// FNV-1a over their bytes and the maps' file identities.
#include "title/title_digest.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "text/fnv_hash.h"

namespace cxr::title {

namespace {

// Changes whenever the way titles are made changes, so that titles made
// by an older program are made again.
constexpr std::string_view kTitleFormat = "cxr-title-1";

class Fnv64 {
public:
    void add(std::string_view bytes) { hash_.add(bytes); }
    // A field: its length first, so that two fields never read as one.
    void field(std::string_view bytes) {
        add(std::to_string(bytes.size()));
        add(":");
        add(bytes);
    }
    std::string hex() const {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016" PRIx64, hash_.value());
        return buf;
    }

private:
    cxr::text::Fnv1a64 hash_;
};

}  // namespace

std::string titleDigest(const Rules &rules, const std::string &catalogPath, const cxr_mapcat_t *cat) {
    Fnv64 h;
    h.field(kTitleFormat);
    h.field(rules.text());
    if (cat == nullptr) {
        h.field("no catalog");
        return h.hex();
    }
    std::ifstream in(catalogPath, std::ios::binary);
    if (!in) throw std::runtime_error(catalogPath + ": cannot open: " + std::strerror(errno));
    std::string text;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) text.append(buf, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) throw std::runtime_error(catalogPath + ": cannot read");
    h.field(text);
    for (uint32_t i = 0; i < cat->nmap; ++i) {
        const cxr_map_t &map = cat->map[i];
        h.field(map.path != nullptr ? map.path : "");
        struct stat st;
        if (map.path == nullptr || stat(map.path, &st) != 0) {
            h.field("missing");
            continue;
        }
        h.field(std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino));
    }
    return h.hex();
}

}  // namespace cxr::title
