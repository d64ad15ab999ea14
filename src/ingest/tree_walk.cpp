#include "ingest/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tree/crash_tree.h"

namespace cxr::index {
namespace {

std::string errnoText(int err) { return std::strerror(err); }

class TreeWalk {
public:
    TreeWalk(const std::string &root, const TreeProblem &problem) : root_(root), problem_(problem) {}

    std::optional<std::vector<TreeFile>> files() {
        std::vector<TreeFile> out;
        std::vector<std::string> sessions;
        if (!list("", sessions, true)) return std::nullopt;
        for (const std::string &s : sessions) {
            const auto session = tree::parseSessionDir(s);
            if (!session) continue;
            std::vector<std::string> versions;
            if (!list(s, versions)) continue;
            for (const std::string &v : versions) {
                const auto version = tree::parseVersionDir(v);
                if (!version) continue;
                const std::string bin = s + "/" + v + "/" + std::string(tree::kBinDirName);
                std::vector<std::string> logs;
                if (isLink(s + "/" + v) || !list(bin, logs)) continue;
                for (const std::string &name : logs) {
                    const auto sig = tree::parseLogFileName(name);
                    if (!sig) continue;
                    TreeFile f;
                    f.path = bin + "/" + name;
                    f.bucket = {*session, version->major, version->minor, *sig};
                    if (lstat((root_ + "/" + f.path).c_str(), &f.st) != 0) {
                        problem_(TreeFault::Unreadable, f.path + ": cannot read: " + errnoText(errno));
                        continue;
                    }
                    if (S_ISLNK(f.st.st_mode)) {
                        linkMet(f.path);
                        continue;
                    }
                    if (!S_ISREG(f.st.st_mode)) continue;
                    out.push_back(std::move(f));
                }
            }
        }
        return out;
    }

private:
    void linkMet(const std::string &rel) {
        problem_(TreeFault::Link, rel + ": a symbolic link, not followed; passed over");
    }

    // Whether rel is a symbolic link (reported).
    bool isLink(const std::string &rel) {
        struct stat st;
        if (lstat((root_ + "/" + rel).c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        linkMet(rel);
        return true;
    }

    // The names in a folder of the tree, sorted; false (reported unless
    // it is the root, errno kept) when it cannot be read. A name missing
    // is no fault; a folder inside the tree that is a symbolic link is
    // reported as one and not read.
    bool list(const std::string &rel, std::vector<std::string> &names, bool root = false) {
        const std::string path = rel.empty() ? root_ : root_ + "/" + rel;
        if (!root && isLink(rel)) return false;
        // Not followed, should the folder turn into a link after the check.
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (root ? 0 : O_NOFOLLOW));
        DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
        if (dir == nullptr) {
            const int err = errno;
            if (fd >= 0) close(fd);
            errno = err;
            if (root) return false;
            if (err == ELOOP)
                linkMet(rel);
            else if (err != ENOENT && err != ENOTDIR)
                problem_(TreeFault::Unreadable, rel + "/: cannot read: " + errnoText(err));
            return false;
        }
        errno = 0;
        while (const dirent *e = readdir(dir)) {
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        }
        const int err = errno;
        closedir(dir);
        if (err != 0) {
            if (root) {
                errno = err;
                return false;
            }
            problem_(TreeFault::Unreadable, rel + "/: cannot read: " + errnoText(err));
        }
        std::sort(names.begin(), names.end());
        return true;
    }

    const std::string &root_;
    const TreeProblem &problem_;
};

}  // namespace

std::optional<std::vector<TreeFile>> walkTree(const std::string &root, const TreeProblem &problem) {
    return TreeWalk(root, problem).files();
}

}  // namespace cxr::index
