#include "server/platform/lock_file.h"

#include "server/platform/descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarnwick::server::platform {

namespace {

// flock(LOCK_EX|LOCK_NB), repeated after a signal; 0 or the errno.
int lockExclusiveNow(int descriptor) noexcept {
    for (;;) {
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace

std::optional<LockFile> LockFile::tryAcquire(const std::filesystem::path& path) {
    const int descriptor = openRegularFile(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        return std::nullopt;
    }
    if (lockExclusiveNow(descriptor) != 0) {
        ::close(descriptor);
        return std::nullopt;
    }
    return LockFile(descriptor);
}

bool LockFile::heldElsewhere(const std::filesystem::path& path) noexcept {
    const platform::Descriptor file(platform::openRegularFile(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.valid()) return false;
    // Closing the descriptor drops a lock this test obtained.
    return lockExclusiveNow(file.get()) == EWOULDBLOCK;
}

LockFile::LockFile(LockFile&& other) noexcept : descriptor_(other.descriptor_) {
    other.descriptor_ = -1;
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        release();
        descriptor_ = other.descriptor_;
        other.descriptor_ = -1;
    }
    return *this;
}

LockFile::~LockFile() {
    release();
}

void LockFile::release() noexcept {
    if (descriptor_ >= 0) {
        // close() releases the flock; its result carries nothing to act on.
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

} // namespace tarnwick::server::platform
