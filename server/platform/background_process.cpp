#include "server/platform/background_process.h"

#include "server/platform/descriptor.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

namespace tarnwick::server::platform {
namespace {

// Upper bound for closing descriptors one by one when close_range is not
// available; computed before the fork, since sysconf is not safe after it.
int highestDescriptorBound() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= INT_MAX) {
        return static_cast<int>(limit.rlim_cur);
    }
    return 65536;
}

// Closes every descriptor from `first` to `last` (inclusive). Async-signal-safe.
void closeDescriptorRange(int first, int last, int fallbackBound) noexcept {
    if (first > last) return;
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0U) == 0) return;
    const int end = last < fallbackBound ? last : fallbackBound - 1;
    for (int fd = first; fd <= end; ++fd) ::close(fd);
}

// Reports errno to the parent and ends the child. Async-signal-safe.
[[noreturn]] void failInChild(int reportDescriptor) noexcept {
    const int error = errno;
    ssize_t ignored = ::write(reportDescriptor, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// The child's side, between fork and execv: only async-signal-safe calls
// on values prepared by the parent.
[[noreturn]] void becomeDetachedChild(const char* program, char* const* argv, const char* folder, int input, int output,
                                      int report, int descriptorBound) noexcept {
    sigset_t none;
    sigemptyset(&none);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        ::sigaction(signal, &defaults, nullptr);  // numbers the kernel refuses are left alone
    }
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) failInChild(report);

    if (::setsid() < 0) failInChild(report);
    if (::chdir(folder) != 0) failInChild(report);
    if (::dup2(input, STDIN_FILENO) < 0) failInChild(report);
    if (::dup2(output, STDOUT_FILENO) < 0) failInChild(report);
    if (::dup2(output, STDERR_FILENO) < 0) failInChild(report);
    // Everything above 2 goes except the report pipe, which closes itself
    // when execv succeeds.
    closeDescriptorRange(STDERR_FILENO + 1, report - 1, descriptorBound);
    closeDescriptorRange(report + 1, INT_MAX, descriptorBound);
    ::execv(program, argv);
    failInChild(report);
}

}  // namespace

pid_t startDetachedProcess(const std::filesystem::path& program, const std::string& argument,
                           const std::filesystem::path& workingFolder, int outputDescriptor) {
    std::string programText = program.string();
    std::string argumentText = argument;
    const std::string folderText = workingFolder.string();
    char* const argv[] = {programText.data(), argumentText.data(), nullptr};
    const int descriptorBound = highestDescriptorBound();

    const Descriptor input(openRetrying("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!input.valid()) return -1;
    int reportPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) return -1;
    Descriptor reportRead(reportPipe[0]);
    Descriptor reportWrite(reportPipe[1]);

    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        becomeDetachedChild(programText.c_str(), argv, folderText.c_str(), input.get(), outputDescriptor,
                            reportWrite.get(), descriptorBound);
    }

    // The write end must go here, so that the read sees end-of-file once
    // execv has closed the child's copy.
    reportWrite.reset();
    int childError = 0;
    ssize_t got = 0;
    do {
        got = ::read(reportRead.get(), &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return child;  // execv succeeded: the child runs on, never waited for
    if (got < 0) return -1;      // cannot tell; never block on a child that may be running

    // The child reported a failure: it has ended or is about to; reap it so
    // that it leaves no zombie behind.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

bool detachedProcessEnded(pid_t child) noexcept {
    if (child <= 0) return true;
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(child, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    return reaped != 0;
}

}  // namespace tarnwick::server::platform
