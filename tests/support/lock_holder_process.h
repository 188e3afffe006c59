#pragma once

// A child process that holds an flock() lock on a file until the object goes
// (killed and reaped then), for tests where the holder of a lock file must be
// some other process than the test. Header only, no test framework.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tarnwick::test {

class LockHolderProcess {
public:
    // Forks a child that opens `file` (created 0600 when missing), takes
    // flock(operation | LOCK_NB), keeps no other descriptor of the test above
    // 2 and then waits to be killed. Throws
    // std::runtime_error when the child cannot take the lock.
    explicit LockHolderProcess(const std::filesystem::path& file, int operation = LOCK_EX) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const std::string path = file.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls: the test may run threads. Every
            // descriptor but the lock's and the pipe's is closed first, so the
            // holder owns none of the test's sockets.
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            const char state = fd >= 0 && ::flock(fd, operation | LOCK_NB) == 0 ? 'y' : 'n';
            const unsigned low = static_cast<unsigned>(fd < ready[1] ? fd : ready[1]);
            const unsigned high = static_cast<unsigned>(fd < ready[1] ? ready[1] : fd);
            if (low > 3) ::close_range(3, low - 1, 0);
            if (high > low + 1) ::close_range(low + 1, high - 1, 0);
            ::close_range(high + 1, ~0U, 0);
            (void)!::write(ready[1], &state, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char state = 'n';
        const bool reported = pid_ > 0 && ::read(ready[0], &state, 1) == 1;
        ::close(ready[0]);
        if (!reported || state != 'y') {
            end();
            throw std::runtime_error("the child could not lock " + path);
        }
    }
    ~LockHolderProcess() { end(); }
    LockHolderProcess(const LockHolderProcess&) = delete;
    LockHolderProcess& operator=(const LockHolderProcess&) = delete;

    pid_t pid() const { return pid_; }

private:
    void end() noexcept {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
};

}  // namespace tarnwick::test
