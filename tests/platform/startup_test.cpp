/*
 * Runs prepareProcess in a forked child with broken standard descriptors and checks descriptors,
 * umask and SIGPIPE there, which keeps the test runner's own state unchanged.
 */
#include "server/platform/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace tarnwick::server::platform {
namespace {

// Runs the start-up in a child whose descriptors 0 and 2 are closed and
// reports each expectation through the exit code.
TEST(Startup, OpensMissingStandardDescriptorsAndSetsUmask) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(0);
        ::close(2);
        ::umask(022);
        ::signal(SIGPIPE, SIG_DFL);
        prepareProcess();
        struct stat st {};
        // A character device is expected, as /dev/null is one; descriptor 0 must be read-only and
        // 2 write-only.
        if (::fstat(0, &st) != 0 || !S_ISCHR(st.st_mode)) ::_exit(10);
        if (::fstat(2, &st) != 0 || !S_ISCHR(st.st_mode)) ::_exit(11);
        if ((::fcntl(0, F_GETFL) & O_ACCMODE) != O_RDONLY) ::_exit(12);
        if ((::fcntl(2, F_GETFL) & O_ACCMODE) != O_WRONLY) ::_exit(13);
        // umask() can only be read by setting it: the call returns the previous mask.
        if (::umask(0) != 077) ::_exit(14);
        struct sigaction action {};
        ::sigaction(SIGPIPE, nullptr, &action);
        if (action.sa_handler != SIG_IGN) ::_exit(15);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code; otherwise 10 to 15 name the failed check.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tarnwick::server::platform
