#include "tree/tree_identity.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "tree/crash_tree.h"

namespace cxr::tree {
namespace {

constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kIdDigits = 2 * kIdBytes;

std::string failure(const std::string &path, const std::string &what, int err) {
    return path + ": " + what + ": " + std::strerror(err);
}

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string randomId(const std::string &path) {
    unsigned char bytes[kIdBytes];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw TreeIdError(failure(path, "cannot draw a random identity", errno));
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += digits[b >> 4];
        id += digits[b & 0xF];
    }
    return id;
}

void writeAll(int fd, const std::string &text, const std::string &path) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw TreeIdError(failure(path, "cannot write the crash tree's identity", errno));
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

bool validTreeId(std::string_view id) {
    if (id.size() != kIdDigits) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<std::string> readTreeId(const std::string &crashDir) {
    const std::string path = treeIdPath(crashDir);
    Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP) throw TreeIdError(path + ": the crash tree's identity is a symbolic link; not followed");
        throw TreeIdError(failure(path, "cannot read the crash tree's identity", errno));
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) throw TreeIdError(failure(path, "cannot read the crash tree's identity", errno));
    if (!S_ISREG(st.st_mode)) throw TreeIdError(path + ": the crash tree's identity is not a regular file");
    char buf[kIdDigits + 2];
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = read(fd.get(), buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw TreeIdError(failure(path, "cannot read the crash tree's identity", errno));
        if (n == 0 || (got += static_cast<std::size_t>(n)) == sizeof buf) break;
    }
    const std::string_view text(buf, got);
    if (got != kIdDigits + 1 || text.back() != '\n' || !validTreeId(text.substr(0, kIdDigits)))
        throw TreeIdError(path + ": damaged crash tree identity (it must hold 32 lower-case hex digits and a newline)");
    return std::string(text.substr(0, kIdDigits));
}

std::string makeTreeId(const std::string &crashDir) {
    if (auto id = readTreeId(crashDir)) return *id;
    const std::string path = treeIdPath(crashDir);
    const std::string id = randomId(path);
    const std::string temp = path + "." + id + ".new";
    {
        Fd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd.get() < 0) throw TreeIdError(failure(path, "cannot write the crash tree's identity", errno));
        try {
            writeAll(fd.get(), id + "\n", path);
            if (fsync(fd.get()) != 0) throw TreeIdError(failure(path, "cannot sync the crash tree's identity", errno));
        } catch (const TreeIdError &) {
            unlink(temp.c_str());
            throw;
        }
    }
    // link() never replaces a file and does not follow a symbolic link
    // where the name is taken: a run that made the file first wins.
    const int linked = link(temp.c_str(), path.c_str());
    const int err = errno;
    unlink(temp.c_str());
    if (linked != 0) {
        if (err == EEXIST) {
            if (auto other = readTreeId(crashDir)) return *other;
        }
        throw TreeIdError(failure(path, "cannot write the crash tree's identity", err));
    }
    Fd dir(open(crashDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || fsync(dir.get()) != 0)
        throw TreeIdError(failure(crashDir, "cannot sync the crash directory", errno));
    return id;
}

}  // namespace cxr::tree
