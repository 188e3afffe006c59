#include "server/cli/lock_files.h"

#include "server/core/config_error.h"
#include "server/platform/private_fs.h"

#include <thread>

namespace tarnwick::server {
namespace {

// A lock that cannot be had because its folder is on a read-only file
// system is no sign of a running server: that is said as it is.
void refuseReadOnlyDataRoot(const std::filesystem::path& lockPath) {
    const std::filesystem::path folder = lockPath.parent_path();
    if (platform::onReadOnlyFileSystem(folder)) {
        throw ConfigError(std::string(kReadOnlyDataRootMessage) + " (" + folder.string() + ")");
    }
}

}  // namespace

platform::LockFile openLockFile(const std::filesystem::path& path) {
    std::optional<platform::LockFile> lock = platform::LockFile::tryAcquire(path);
    if (!lock) {
        refuseReadOnlyDataRoot(path);
        throw ConfigError(kLockBusyMessage);
    }
    return std::move(*lock);
}

platform::LockFile openLockFileWithin(const std::filesystem::path& path, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (std::optional<platform::LockFile> lock = platform::LockFile::tryAcquire(path)) {
            return std::move(*lock);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            refuseReadOnlyDataRoot(path);
            throw ConfigError(kLockBusyMessage);
        }
        std::this_thread::sleep_for(kServerLockStartRetryInterval);
    }
}

void waitForServerLockRelease(const LocalConfig& config) {
    const std::filesystem::path path = config.dataRoot / kServerLockFileName;
    const auto deadline = std::chrono::steady_clock::now() + kServerLockReleaseTimeout;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw ConfigError(kServerStillStoppingMessage);
        }
        // A shared test: another run's wait holding it at the same instant
        // is no server, and the temporary releases it again at once.
        if (platform::LockFile::tryAcquire(path, platform::LockFile::Kind::shared)) {
            return;
        }
        refuseReadOnlyDataRoot(path);
        std::this_thread::sleep_for(kServerLockRetryInterval);
    }
}

}  // namespace tarnwick::server
