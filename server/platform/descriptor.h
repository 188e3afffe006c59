#pragma once

// File-descriptor basics shared by the modules that talk to the kernel
// directly: a scope owner that closes, an open(2) that retries after a
// signal, an open of regular files only, and a write that delivers every
// byte or says why it could not.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace tarnwick::server::platform {

// Owns one descriptor (negative: none) and closes it on every path out of
// the owning scope. Neither copyable nor movable.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Closes now (nothing to do when none is held) and reports whether close
    // succeeded; the object holds none afterwards.
    bool reset() noexcept {
        if (fd_ < 0) return true;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }
    // Gives up the descriptor without closing it; the caller owns it then.
    [[nodiscard]] int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// open(2), repeated while it fails with EINTR. Returns the descriptor, or -1
// with errno set; the caller owns the descriptor.
inline int openRetrying(const char* path, int flags, mode_t mode = 0) noexcept {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// openRetrying with O_NONBLOCK added, kept only when fstat shows a regular
// file: a FIFO or a device at the path can neither block the caller nor be
// used in place of the file. Returns the descriptor (still O_NONBLOCK, which
// means nothing for a regular file), or -1 with errno set (EINVAL for a file
// of another kind); the caller owns the descriptor.
inline int openRegularFile(const char* path, int flags, mode_t mode = 0) noexcept {
    const int fd = openRetrying(path, flags | O_NONBLOCK, mode);
    if (fd < 0) return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Writes every byte of `bytes` to `fd`, retrying after EINTR and short
// writes. Returns 0 once all are written, else the errno of the failed write
// (EIO when write reports that it wrote nothing).
[[nodiscard]] inline int writeAllBytes(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace tarnwick::server::platform
