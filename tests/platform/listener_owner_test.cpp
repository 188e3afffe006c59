/*
 * Checks, with real sockets, flock() holds and child processes, when the holder of a lock file
 * counts as the owner of a TCP listener. The fixture gives each test a lock path in a fresh
 * temporary folder, and the tests vary who holds the lock, in which mode, and who listens where.
 * Holds and helper processes are scoped, so the end of a block frees the lock for the next step.
 * The test process itself plays the rightful owner.
 */
#include "server/platform/listener_owner.h"

#include "server/platform/descriptor.h"
#include "tests/platform/test_files.h"
#include "tests/support/lock_holder_process.h"
#include "tests/support/loopback_listener.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::server::platform {
namespace {

namespace fs = std::filesystem;

// A listening socket of this process on an address and a free port.
using Listener = test::LoopbackListener;

// This process's own flock() on a file, of the given kind.
class Held {
public:
    // flock() belongs to the open file, not to the process, so this separate open gives a hold of
    // its own. O_CREAT lets a test lock a path that does not exist yet.
    Held(const fs::path& file, int operation) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        // LOCK_NB turns a conflict with a hold left over from an earlier step into a failed
        // expectation instead of a hang.
        EXPECT_EQ(::flock(fd_.get(), operation | LOCK_NB), 0);
    }

private:
    Descriptor fd_;
};

class ListenerOwnerTest : public ::testing::Test {
protected:
    bool owns(const fs::path& lock, const std::string& address, std::uint16_t port) const {
        return lockHolderOwnsListener(lock, address, port);
    }

    test::TempFolder temp_{"tarnwick-listener-owner"};
    // Must stay declared after temp_, because its initializer reads temp_.path().
    const fs::path lock_ = temp_.path() / "server.lock";
};

TEST_F(ListenerOwnerTest, OnlyTheExclusiveHolderThatListensOnThePortCounts) {
    Listener loopback("127.0.0.1");
    EXPECT_FALSE(owns(lock_, "127.0.0.1", loopback.port())) << "no lock file";
    test::writeFile(lock_, "");
    EXPECT_FALSE(owns(lock_, "127.0.0.1", loopback.port())) << "nobody holds it";
    {
        const Held shared(lock_, LOCK_SH);
        EXPECT_FALSE(owns(lock_, "127.0.0.1", loopback.port())) << "a shared hold is a probe's";
    }
    {
        const test::LockHolderProcess other(lock_);
        EXPECT_FALSE(owns(lock_, "127.0.0.1", loopback.port())) << "held by a process that does not listen";
    }

    // Held until the test ends, so each refusal below comes from the address, the port or the
    // listening process and not from a missing lock.
    const Held exclusive(lock_, LOCK_EX);
    EXPECT_TRUE(owns(lock_, "127.0.0.1", loopback.port()));
    Listener wildcard("0.0.0.0");
    EXPECT_TRUE(owns(lock_, "127.0.0.1", wildcard.port())) << "0.0.0.0 takes loopback connections";
    EXPECT_FALSE(owns(lock_, "127.0.0.2", loopback.port())) << "a listener on another address is not reached";
    // Read before the close, so the check asks about a port that was listening a moment ago.
    const std::uint16_t closedPort = wildcard.port();
    wildcard.close();
    EXPECT_FALSE(owns(lock_, "127.0.0.1", closedPort)) << "nothing listens";
    // The lock and the loopback listener are both still in place here, so the address text alone
    // decides.
    for (const char* notIpv4 : {"localhost", "::1", ""}) {
        EXPECT_FALSE(owns(lock_, notIpv4, loopback.port())) << notIpv4;
    }

    // The listener handed to another process and closed here: that process
    // owns it, the holder does not.
    const pid_t child = ::fork();
    // The child only sleeps: its inherited copy of the listening descriptor keeps the socket open
    // until it is killed.
    if (child == 0) {
        for (;;) ::pause();
    }
    // A failed fork has to end the test here, since kill() with pid -1 would signal every process
    // this user may signal.
    ASSERT_GT(child, 0);
    loopback.close();
    EXPECT_FALSE(owns(lock_, "127.0.0.1", loopback.port()));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(ListenerOwnerTest, LockPathMustBeTheRegularFileItself) {
    const Listener loopback("127.0.0.1");
    const fs::path target = temp_.path() / "elsewhere.lock";
    // Creates the target file as well as locking it. The check that follows passes through the
    // direct path, so the refusals below come from the kind of file found at lock_.
    const Held exclusive(target, LOCK_EX);
    ASSERT_TRUE(owns(target, "127.0.0.1", loopback.port()));
    fs::create_symlink(target, lock_);
    EXPECT_FALSE(owns(lock_, "127.0.0.1", loopback.port())) << "a link is not the lock file";
    fs::remove(lock_);
    // The link has to be removed first, because mkfifo() fails on an existing name. A plain open
    // of a FIFO for reading waits for a writer, and here none ever comes.
    ASSERT_EQ(::mkfifo(lock_.c_str(), 0600), 0);
    EXPECT_FALSE(owns(lock_, "127.0.0.1", loopback.port())) << "a FIFO (which must not block either)";
}

// The reading behind the gate tells "nobody holds it" from "a holder that
// does not own the listener", and names the holder; a started process known
// by its pid is tested without the lock table.
TEST_F(ListenerOwnerTest, ReadingNamesTheHolderAndAKnownProcessNeedsNoLock) {
    Listener loopback("127.0.0.1");
    test::writeFile(lock_, "");
    LockHolderReading reading = readLockHolder(lock_, "127.0.0.1", loopback.port());
    EXPECT_FALSE(reading.held);
    EXPECT_EQ(reading.pid, 0u);
    // True while nobody holds the lock, so this answer cannot come from the lock file.
    EXPECT_TRUE(processOwnsListener(static_cast<std::uint64_t>(::getpid()), "127.0.0.1", loopback.port()));
    {
        const test::LockHolderProcess other(lock_);
        reading = readLockHolder(lock_, "127.0.0.1", loopback.port());
        EXPECT_TRUE(reading.held);
        EXPECT_NE(reading.pid, static_cast<std::uint64_t>(::getpid()));
        EXPECT_NE(reading.pid, 0u);
        EXPECT_FALSE(reading.ownsListener);
        EXPECT_FALSE(processOwnsListener(reading.pid, "127.0.0.1", loopback.port()));
    }
    const Held exclusive(lock_, LOCK_EX);
    reading = readLockHolder(lock_, "127.0.0.1", loopback.port());
    EXPECT_TRUE(reading.held);
    EXPECT_EQ(reading.pid, static_cast<std::uint64_t>(::getpid()));
    EXPECT_TRUE(reading.ownsListener);
    const std::uint16_t closedPort = loopback.port();
    loopback.close();
    EXPECT_FALSE(processOwnsListener(static_cast<std::uint64_t>(::getpid()), "127.0.0.1", closedPort));
    EXPECT_FALSE(processOwnsListener(0, "127.0.0.1", closedPort));
}

}  // namespace
}  // namespace tarnwick::server::platform
