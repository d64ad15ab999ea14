#include "triage/unix_user.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace cxr::triage {

std::string effectiveUser() {
    const uid_t uid = geteuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    // The buffer grows while the entry does not fit, up to a bound.
    while (true) {
        passwd entry{};
        passwd *found = nullptr;
        const int rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc == 0 && found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0')
            return found->pw_name;
        return std::to_string(uid);
    }
}

}  // namespace cxr::triage
