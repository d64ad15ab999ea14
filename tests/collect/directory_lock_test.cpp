// The lock of a crash directory: one holder at a time, let go with its
// holder, and a wait that gives up.
#include <sys/stat.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "collect/directory_lock.h"
#include "support/temp_dir.h"

namespace {

using cxr::collect::DirectoryLock;

TEST(DirectoryLock, HasOneHolderAtATime) {
    cxr::test::TempDir dir;
    std::string why;
    {
        std::optional<DirectoryLock> first = DirectoryLock::acquire(dir.path(), 0, why);
        ASSERT_TRUE(first) << why;
        // Another open of the lock file, as another run makes it.
        EXPECT_FALSE(DirectoryLock::acquire(dir.path(), 0, why));
        EXPECT_EQ(why, "another cxrcollect is collecting it; gave up after 0 s");
        std::optional<DirectoryLock> moved(std::move(first));
        EXPECT_FALSE(DirectoryLock::acquire(dir.path(), 0, why));
    }
    EXPECT_TRUE(DirectoryLock::acquire(dir.path(), 0, why)) << why;
}

TEST(DirectoryLock, NamesALockFileThatCannotBeMade) {
    cxr::test::TempDir dir;
    const std::string missing = dir.file("missing");
    std::string why;
    EXPECT_FALSE(DirectoryLock::acquire(missing, 0, why));
    EXPECT_EQ(why, missing + "/" + cxr::collect::kLockFileName + ": No such file or directory");
}

}  // namespace
