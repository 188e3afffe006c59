#include "server/platform/lock_file.h"

#include "server/platform/descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarnwick::server::platform {

std::optional<LockFile> LockFile::tryAcquire(const std::filesystem::path& path) {
    const int descriptor = openRetrying(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        return std::nullopt;
    }
    int locked = -1;
    do {
        locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(descriptor);
        return std::nullopt;
    }
    return LockFile(descriptor);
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
