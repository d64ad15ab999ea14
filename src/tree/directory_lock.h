// The lock that keeps two writers of one kind off one crash directory:
// flock on a lock file of that kind inside it, which the kernel lets go
// when the holder ends however it ends. The lock file is opened without
// following a link or waiting on a fifo, and holds the holder's process
// id while it is held ("<pid>\n"), so that a run refused can name it. Its
// name is not one of the tree's layout: a reader of the tree passes it
// over like any other name of the crash directory's top.
//
// Part of cxr_tree. Not installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cxr::tree {

// One kind of lock: its file's name inside the crash directory, the
// program that takes it and what that program does there, for the
// message of a run that finds it held ("another cxrsplit (pid 812) is
// splitting into it").
struct LockKind {
    std::string_view fileName;
    std::string_view program;
    std::string_view work;
};

class DirectoryLock {
public:
    // Takes the lock of kind on crashDir, waiting up to waitSeconds for
    // another holder (0: one try). None when it cannot be had, with the
    // reason in why: "another <program> (pid <pid>) is <work>; gave up
    // after <n> s" (without the pid when the lock file does not name
    // one), or the lock file's path and why it cannot be used.
    static std::optional<DirectoryLock> acquire(const std::string &crashDir, const LockKind &kind, int waitSeconds,
                                                std::string &why);

    DirectoryLock(DirectoryLock &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DirectoryLock &operator=(DirectoryLock &&) = delete;
    DirectoryLock(const DirectoryLock &) = delete;
    DirectoryLock &operator=(const DirectoryLock &) = delete;
    // Empties the lock file and lets the lock go.
    ~DirectoryLock();

private:
    explicit DirectoryLock(int fd) : fd_(fd) {}
    int fd_;
};

// The process id a lock file's text names: a plain decimal number above
// zero and its line end, nothing else (the file is anyone's who can write
// the crash directory). None otherwise.
std::optional<long> lockHolder(std::string_view text);

}  // namespace cxr::tree
