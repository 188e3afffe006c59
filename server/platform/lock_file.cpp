/*
 * Takes an flock without waiting and ties it to one open descriptor, which tryAcquire hands to a
 * LockFile and moves pass on until release closes it.
 */
#include "server/platform/lock_file.h"

#include "server/platform/descriptor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

namespace tarnwick::server::platform {

namespace {

// flock(operation|LOCK_NB), repeated after a signal; whether it was taken.
bool lockNow(int descriptor, int operation) noexcept {
    for (;;) {
        if (::flock(descriptor, operation | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

std::optional<LockFile> LockFile::tryAcquire(const std::filesystem::path& path, Kind kind) {
    const int descriptor = openRegularFile(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        return std::nullopt;
    }
    // No LockFile owns the descriptor yet, so a refused lock must close it here.
    if (!lockNow(descriptor, kind == Kind::shared ? LOCK_SH : LOCK_EX)) {
        ::close(descriptor);
        return std::nullopt;
    }
    return LockFile(descriptor);
}

// Emptying the source keeps its destructor from closing the descriptor and dropping the moved
// lock.
LockFile::LockFile(LockFile&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    // Without this test a self-move would release its own lock.
    if (this != &other) {
        release();
        descriptor_ = other.descriptor_;
        other.descriptor_ = -1;
    }
    return *this;
}

LockFile::~LockFile() { release(); }

void LockFile::release() noexcept {
    if (descriptor_ >= 0) {
        // close() releases the flock; its result carries nothing to act on.
        ::close(descriptor_);
        // A second release must not close a number the system has since reused.
        descriptor_ = -1;
    }
}

}  // namespace tarnwick::server::platform
