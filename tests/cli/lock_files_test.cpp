/*
 * Drives the server's lock file through contention inside a temporary data folder and checks who
 * is let in, who is refused and how long waiting takes. LockFile::tryAcquire reports a refusal as
 * an empty result, while openLockFile and openLockFileWithin turn it into a ConfigError. The
 * fixture sets the configuration's data root to the same folder that lockPath() uses, so
 * waitForServerLockRelease works on the file the tests lock. Rival holders are this process,
 * forked children, or a LockHolderProcess with a shared lock. Children must be reaped with
 * waitpid, and timed checks start once the rival has the lock.
 */
#include "server/cli/lock_files.h"
#include "server/core/config_error.h"
#include "tests/platform/test_files.h"
#include "tests/support/lock_holder_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::LockFile;

class LockFileTest : public ::testing::Test {
protected:
    void SetUp() override { config_.dataRoot = folder_; }

    std::filesystem::path lockPath() const { return folder_ / kServerLockFileName; }

    // A child process that takes the lock, reports through a pipe, holds the
    // lock for `hold`, and ends.
    pid_t holdInChild(std::chrono::milliseconds hold) {
        // The pipe orders the two processes: the parent does not return from here until the child
        // has tried the lock. Without it a test could probe the file before the child had taken
        // it.
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            // The lock lives in this local for the whole sleep. The child then leaves through
            // _exit, which runs no destructors or test teardown, and the kernel drops the lock
            // when it closes the process's descriptors.
            auto lock = LockFile::tryAcquire(lockPath());
            const char state = lock ? 'y' : 'n';
            (void)!::write(ready[1], &state, 1);
            std::this_thread::sleep_for(hold);
            ::_exit(0);
        }
        ::close(ready[1]);
        // The parent has closed its own write end, so a child that dies early gives end of file
        // here. The read then returns 0 and the check fails instead of blocking for good.
        char state = 0;
        EXPECT_EQ(::read(ready[0], &state, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(state, 'y');
        return pid;
    }

    // Members are built in declaration order, so temp_ must stay ahead of folder_, which takes its
    // path.
    test::TempFolder temp_{"tarnwick-lock"};
    const std::filesystem::path folder_ = temp_.path();
    LocalConfig config_;
};

TEST_F(LockFileTest, ExclusiveWhileHeldAndFreeAfterRelease) {
    auto first = LockFile::tryAcquire(lockPath());
    ASSERT_TRUE(first);
    struct stat info {};
    ASSERT_EQ(::stat(lockPath().c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second open file description is refused, even in the same process.
    EXPECT_FALSE(LockFile::tryAcquire(lockPath()));
    try {
        openLockFile(lockPath());
        ADD_FAILURE() << "a held lock was taken twice";
    } catch (const ConfigError& error) {
        EXPECT_STREQ(error.what(), "Tarnwick server is already running or state is inaccessible");
    }

    // The optional stays engaged after release(), so held() is what tells whether the lock is
    // still owned.
    first->release();
    EXPECT_FALSE(first->held());
    EXPECT_TRUE(LockFile::tryAcquire(lockPath()));
    // Released, never deleted.
    EXPECT_TRUE(std::filesystem::exists(lockPath()));
}

TEST_F(LockFileTest, RefusesLinksAndMissingFolders) {
    // The target does not exist, so the link dangles. An open that followed it and created the
    // file would leave "elsewhere" behind, which the second check looks for.
    const std::filesystem::path target = folder_ / "elsewhere";
    std::filesystem::create_symlink(target, lockPath());
    EXPECT_FALSE(LockFile::tryAcquire(lockPath()));
    EXPECT_FALSE(std::filesystem::exists(target)) << "the link was followed";
    EXPECT_FALSE(LockFile::tryAcquire(folder_ / "missing" / "server.lock"));
    EXPECT_THROW(openLockFile(folder_ / "missing" / "server.lock"), ConfigError);

    // Only a regular file can be a lock file: a FIFO there is refused.
    std::filesystem::remove(lockPath());
    ASSERT_EQ(::mkfifo(lockPath().c_str(), 0600), 0);
    EXPECT_FALSE(LockFile::tryAcquire(lockPath()));
}

TEST_F(LockFileTest, ChildProcessesDoNotInheritTheLock) {
    auto lock = LockFile::tryAcquire(lockPath());
    ASSERT_TRUE(lock);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "5", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // Between fork and exec the child shares this process's open descriptors. Releasing and
    // probing before the exec has closed them would test the wrong moment.
    std::this_thread::sleep_for(100ms);  // let the exec happen
    lock->release();
    // With an inherited descriptor the sleeping child would still hold it.
    EXPECT_TRUE(LockFile::tryAcquire(lockPath()));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(LockFileTest, HeldByAnotherProcessUntilItEnds) {
    // The hold of 60 s is far longer than the test needs; the kill below ends it, and the waitpid
    // makes sure the process is gone before the lock is tried again.
    const pid_t holder = holdInChild(60s);
    EXPECT_THROW(openLockFile(lockPath()), ConfigError);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_NO_THROW(openLockFile(lockPath()));
}

TEST_F(LockFileTest, WaitForReleaseReturnsOnceTheHolderLetsGo) {
    // Nobody holds the lock yet, so the wait must return at once, and the probe after it shows
    // that it kept no lock of its own.
    auto start = Clock::now();
    waitForServerLockRelease(config_);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(LockFile::tryAcquire(lockPath())) << "the test lock was kept";

    const pid_t holder = holdInChild(1500ms);
    start = Clock::now();
    waitForServerLockRelease(config_);
    const auto waited = Clock::now() - start;
    // The clock starts after the child has reported its lock, so slightly less than 1500 ms
    // remain; 1 s leaves room for that. The upper bound of 9 s stays below the ten seconds after
    // which the wait gives up.
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 9s);
    ::waitpid(holder, nullptr, 0);

    // A shared hold is what another run's wait takes; it is no server.
    const test::LockHolderProcess waiter(lockPath(), LOCK_SH);
    start = Clock::now();
    waitForServerLockRelease(config_);
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(LockFileTest, WaitForReleaseGivesUpAfterTenSeconds) {
    auto held = LockFile::tryAcquire(lockPath());
    ASSERT_TRUE(held);
    const auto start = Clock::now();
    try {
        waitForServerLockRelease(config_);
        ADD_FAILURE() << "returned while the lock was held";
    } catch (const ConfigError& error) {
        EXPECT_STREQ(error.what(), "The previous local backend has not finished stopping");
    }
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 10s);
    EXPECT_LT(waited, 15s);
}

// A starting server waits out a short hold (such as an owner call's lock
// test) but not a running holder.
TEST_F(LockFileTest, StartingHolderWaitsOutABriefHoldOnly) {
    // A hold of 30 ms fits inside the patience, which the second half of the test measures as at
    // least 100 ms.
    const pid_t brief = holdInChild(30ms);
    auto lock = openLockFileWithin(lockPath(), kServerLockStartPatience);
    EXPECT_TRUE(lock.held());
    lock.release();
    ::waitpid(brief, nullptr, 0);

    const pid_t holder = holdInChild(60s);
    const auto start = Clock::now();
    EXPECT_THROW(openLockFileWithin(lockPath(), kServerLockStartPatience), ConfigError);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, 2s);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

}  // namespace
}  // namespace tarnwick::server
