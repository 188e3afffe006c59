#pragma once

#include <filesystem>
#include <optional>

namespace tarnwick::server::platform {

// An advisory lock on a file, held for as long as this object keeps the
// file's descriptor open: exclusive for the holder that the lock stands for
// (a running server, a mode operation), shared for a test that only looks
// whether such a holder is there, so that tests never look like holders to
// each other. The descriptor is opened with O_CLOEXEC, so no child process
// ever inherits the lock, and the lock is an flock() lock, so it belongs to
// this one open file description: a second exclusive acquisition fails even
// inside the same process, and the kernel drops the lock when the holder ends
// (a crashed holder never leaves a stale lock behind). The file itself is
// created when missing (mode 0600), never written, truncated or deleted.
class LockFile {
public:
    enum class Kind { exclusive, shared };

    // Opens `path` with O_RDWR|O_CREAT|O_CLOEXEC|O_NOFOLLOW|O_NONBLOCK (mode
    // 0600) and takes flock(LOCK_EX|LOCK_NB), or LOCK_SH for Kind::shared.
    // Returns the held lock, or std::nullopt when the lock is held elsewhere
    // (exclusive: held at all; shared: held exclusively) or the file cannot be
    // opened (missing folder, a symbolic link, no access) or is not a regular
    // file (a FIFO). Never waits and never throws for these cases;
    // std::bad_alloc may pass through.
    [[nodiscard]] static std::optional<LockFile> tryAcquire(const std::filesystem::path& path,
                                                            Kind kind = Kind::exclusive);

    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Releases the lock by closing the descriptor.
    ~LockFile();

    // Releases the lock now; safe to call more than once.
    void release() noexcept;

    // Whether this object still holds the lock.
    bool held() const noexcept { return descriptor_ >= 0; }

private:
    explicit LockFile(int descriptor) noexcept : descriptor_(descriptor) {}

    int descriptor_ = -1;
};

}  // namespace tarnwick::server::platform
