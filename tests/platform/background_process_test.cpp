/*
 * Runs startDetachedProcess and detachedProcessEnded against real programs and judges the outcome
 * from /proc and waitpid. The calling process stays the parent of what it starts, so each test has
 * to end and collect its own children; one left behind would break the check that no child
 * remains. Waits are bounded polls, because loading, exiting and dying by signal happen at their
 * own pace.
 */
#include "server/platform/background_process.h"

#include "tests/platform/test_files.h"
#include "tests/support/proc_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <string>

namespace tarnwick::server::platform {
namespace {

using test::processStatusField;
using test::sessionOf;

// An unreadable link gives an empty path instead of throwing, so the comparison fails and the test
// still reaches its cleanup.
std::filesystem::path linkOf(const std::filesystem::path& link) {
    std::error_code error;
    return std::filesystem::read_symlink(link, error);
}

// SIGKILL cannot be blocked or ignored, so the blocking waitpid returns soon even if the child
// kept the caller's signal setup.
void reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A caller that ignores and blocks signals and holds descriptors open
// without close-on-exec hands none of that to the started program.
TEST(DetachedProcess, StartsCleanInItsOwnSessionWithOnlyTheGivenOutput) {
    test::TempFolder folder("tarnwick-detached");
    // The cwd and fd links in /proc show resolved paths, so the expected ones must be free of
    // symlinks too.
    const std::filesystem::path work = std::filesystem::canonical(folder.path());
    const std::filesystem::path logFile = work / "out.log";
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    int stray[2];
    ASSERT_EQ(::pipe(stray), 0);  // inheritable on purpose

    // Ignored signals and the blocked mask both survive execve, so the child has a clean state
    // only if it is reset before the program starts.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousTerm {};
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &previousTerm), 0);
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);

    const pid_t child = startDetachedProcess("/bin/sleep", "30", work, log);

    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::close(stray[0]);
    ::close(stray[1]);
    ::close(log);
    ASSERT_GT(child, 0);

    EXPECT_EQ(sessionOf(child), child);
    const std::filesystem::path proc = "/proc/" + std::to_string(child);
    EXPECT_EQ(linkOf(proc / "cwd"), work);
    // The program's loader may hold a file open for a moment after execv;
    // an inherited descriptor would stay.
    const std::set<std::string> standard{"0", "1", "2"};
    std::set<std::string> descriptors;
    // Polls for at most 200 x 10 ms, about 2 s.
    for (int attempt = 0; attempt < 200; ++attempt) {
        descriptors.clear();
        for (const auto& entry : std::filesystem::directory_iterator(proc / "fd")) {
            descriptors.insert(entry.path().filename().string());
        }
        if (descriptors == standard) break;
        ::usleep(10000);
    }
    EXPECT_EQ(descriptors, standard);
    EXPECT_EQ(linkOf(proc / "fd" / "0"), "/dev/null");
    EXPECT_EQ(linkOf(proc / "fd" / "1"), logFile);
    EXPECT_EQ(linkOf(proc / "fd" / "2"), logFile);
    // Each field is a hex mask with bit n-1 for signal n. Where SIGTERM is 15 and SIGUSR1 is 10,
    // an inherited ignore would show as 4000 and an inherited block as 200.
    EXPECT_EQ(processStatusField(child, "SigBlk"), "0000000000000000");
    EXPECT_EQ(processStatusField(child, "SigIgn"), "0000000000000000");
    reap(child);
}

TEST(DetachedProcess, ReportsAProgramThatCannotRunOrAMissingFolder) {
    test::TempFolder folder("tarnwick-detached");
    const int log = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(log, 0);
    EXPECT_EQ(startDetachedProcess(folder.path() / "missing-program", "service", folder.path(), log), -1);
    // Mode 0600 has no execute bit, so the exec is refused even for root.
    test::writeFile(folder.path() / "not-executable", "#!/bin/sh\n", 0600);
    EXPECT_EQ(startDetachedProcess(folder.path() / "not-executable", "service", folder.path(), log), -1);
    EXPECT_EQ(startDetachedProcess("/bin/sleep", "30", folder.path() / "no-such-folder", log), -1);
    ::close(log);
    // The failed children have been reaped: none is left to wait for.
    int status = 0;
    // With WNOHANG a running child would give 0 and an uncollected one its pid; only having no
    // children at all gives -1 with ECHILD.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(DetachedProcess, EndedIsSeenAndReapedWithoutWaiting) {
    test::TempFolder folder("tarnwick-detached");
    const int log = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(log, 0);
    const pid_t sleeper = startDetachedProcess("/bin/sleep", "30", folder.path(), log);
    const pid_t quick = startDetachedProcess("/bin/true", "x", folder.path(), log);
    ::close(log);
    ASSERT_GT(sleeper, 0);
    ASSERT_GT(quick, 0);
    EXPECT_FALSE(detachedProcessEnded(sleeper));
    bool ended = false;
    for (int wait = 0; wait < 1000 && !ended; ++wait) {
        ended = detachedProcessEnded(quick);
        if (!ended) ::usleep(10000);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(detachedProcessEnded(quick)) << "once reaped, it stays ended";
    EXPECT_FALSE(detachedProcessEnded(sleeper));
    ::kill(sleeper, SIGKILL);
    // The poll that first sees the end also reaps the child, so the check below relies on the
    // answer staying true.
    for (int wait = 0; wait < 1000 && !detachedProcessEnded(sleeper); ++wait) ::usleep(10000);
    EXPECT_TRUE(detachedProcessEnded(sleeper));
}

}  // namespace
}  // namespace tarnwick::server::platform
