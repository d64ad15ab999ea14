#include "site/site_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "site/page_layout.h"
#include "site/site_pages.h"

namespace cxr::site {
namespace {

constexpr char kManifestHeader[] = "cxrtop site pages\n";
constexpr size_t kManifestLimit = 64u << 20;

[[noreturn]] void fail(const std::string &path, const std::string &what, int err) {
    throw SiteError(path + ": " + what + ": " + std::strerror(err));
}

void makeDirectory(const std::string &dir) {
    if (dir.empty()) throw SiteError("the site directory is an empty path");
    // Every missing parent too, like mkdir -p.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        const std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) fail(part, "cannot make the directory", errno);
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) fail(dir, "cannot reach the directory", errno);
    if (!S_ISDIR(st.st_mode)) throw SiteError(dir + ": not a directory");
}

// The names an earlier run listed; only names the site gives its pages
// count, so a changed manifest cannot make us remove anything else. A file
// by the manifest's name that is not one (a user's own) is not ours to
// replace: an error.
std::set<std::string> readManifest(const std::string &path) {
    std::set<std::string> names;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return names;
        fail(path, "cannot read the list of pages", errno);
    }
    std::string text;
    char buf[65536];
    while (text.size() < kManifestLimit) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            fail(path, "cannot read the list of pages", err);
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (text.compare(0, sizeof kManifestHeader - 1, kManifestHeader) != 0)
        throw SiteError(path + ": not the list of pages cxrtop keeps; nothing was written (move it away, or write " +
                        "the site into another directory)");
    size_t start = sizeof kManifestHeader - 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // a cut last line names nothing
        const std::string name = text.substr(start, end - start);
        if (isSitePageName(name)) names.insert(name);
        start = end + 1;
    }
    return names;
}

void writeAll(int fd, const std::string &path, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            fail(path, "cannot write", err);
        }
        done += static_cast<size_t>(n);
    }
}

// How a page is written: over the regular file an earlier run made, or
// under a name nothing holds.
enum class Over { OwnFile, Nothing };

// Where a page goes: nothing there, or the regular file an earlier run
// listed (`listed`). Anything else (a file the site never listed, a
// symbolic link, a directory, even under a listed name) is not ours: an
// error naming it. lstat, so a link is never followed.
Over claimPage(const std::string &dir, const std::string &name, const std::set<std::string> &listed) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Over::Nothing;
        fail(path, "cannot reach", errno);
    }
    const char *advice = "; nothing was written (move it away, or write the site into another directory)";
    if (!listed.count(name)) throw SiteError(path + ": in the way of a page, and not one cxrtop made" + advice);
    if (!S_ISREG(st.st_mode))
        throw SiteError(path + (S_ISLNK(st.st_mode) ? ": a symbolic link" : ": not a regular file") +
                        " where cxrtop's page was" + advice);
    return Over::OwnFile;
}

// Renames tmp to path, which held nothing when the run looked: a file that
// appeared since is not replaced (where the file system cannot rename
// without replacing, the rename replaces).
void renameOntoNothing(const std::string &tmp, const std::string &path) {
    if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EEXIST) throw SiteError(path + ": appeared while the site was written, and was left as it is");
    if (errno != EINVAL && errno != ENOSYS) fail(path, "cannot write", errno);
    if (rename(tmp.c_str(), path.c_str()) != 0) fail(path, "cannot write", errno);
}

// Writes `text` to dir/name through the temporary file and a rename.
void replaceFile(const std::string &dir, const std::string &name, const std::string &text, Over over = Over::OwnFile) {
    const std::string tmp = dir + "/" + kTemporaryName;
    const std::string path = dir + "/" + name;
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) fail(tmp, "cannot write", errno);
    writeAll(fd, tmp, text);
    if (close(fd) != 0) fail(tmp, "cannot write", errno);
    if (over == Over::Nothing)
        renameOntoNothing(tmp, path);
    else if (rename(tmp.c_str(), path.c_str()) != 0)
        fail(path, "cannot replace", errno);
}

void writeManifest(const std::string &dir, const std::set<std::string> &names) {
    std::string text = kManifestHeader;
    for (const auto &n : names) text += n + "\n";
    replaceFile(dir, kManifestName, text);
}

}  // namespace

SiteWritten writeSite(const std::string &dir, const Site &site) {
    makeDirectory(dir);
    // One run at a time per directory: they share the temporary file and
    // the list of pages.
    const int lock = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0) fail(dir, "cannot open the directory", errno);
    const struct Unlock {
        int fd;
        ~Unlock() { close(fd); }
    } unlock{lock};
    while (flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR) fail(dir, "cannot lock the directory", errno);
    }
    const std::set<std::string> before = readManifest(dir + "/" + kManifestName);

    SiteWritten result;
    const std::vector<std::string> rowPages = rowPageNames(site.rows);
    result.pages.push_back("index.html");
    result.pages.insert(result.pages.end(), rowPages.begin(), rowPages.end());
    for (const Site &view : site.views) result.pages.push_back(viewDataName(view.view));
    result.pages.push_back(kStyleName);
    result.pages.push_back(kScriptName);
    const std::set<std::string> now(result.pages.begin(), result.pages.end());

    // Every page's name is checked before anything is written: a run that
    // would replace a file it did not make writes nothing at all.
    std::vector<Over> over;
    for (const auto &name : result.pages) over.push_back(claimPage(dir, name, before));

    std::set<std::string> both = before;
    both.insert(now.begin(), now.end());
    if (both != before) writeManifest(dir, both);

    // The style sheet, the script, the row pages and the views' data
    // first, so that the index never names a file not yet made.
    const size_t files = 1 + rowPages.size() + site.views.size();
    replaceFile(dir, kStyleName, std::string(styleSheet()), over[files]);
    replaceFile(dir, kScriptName, std::string(script()), over[files + 1]);
    for (size_t r = 0; r < site.rows.size(); ++r)
        replaceFile(dir, rowPages[r], rowPageHtml(site, r, rowPages), over[r + 1]);
    for (size_t v = 0; v < site.views.size(); ++v)
        replaceFile(dir, result.pages[1 + rowPages.size() + v], viewDataJs(site, v, rowPages),
                    over[1 + rowPages.size() + v]);
    replaceFile(dir, "index.html", indexPageHtml(site, rowPages), over[0]);

    for (const auto &name : before) {
        if (now.count(name)) continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            fail(path, "cannot reach", errno);
        }
        if (!S_ISREG(st.st_mode)) continue;
        if (unlink(path.c_str()) != 0 && errno != ENOENT) fail(path, "cannot remove", errno);
        result.removed.push_back(name);
    }
    // Only once they are gone: a run killed before this removes them next time.
    if (both != now) writeManifest(dir, now);
    return result;
}

}  // namespace cxr::site
