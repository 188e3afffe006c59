#pragma once

#include "server/core/local_config.h"
#include "server/platform/lock_file.h"

#include <chrono>
#include <filesystem>

namespace tarnwick::server {

// Lock files in the data root. server.lock marks a running server for the
// life of its serving process; mode.lock serialises the mode operations.
inline constexpr const char* kServerLockFileName = "server.lock";
inline constexpr const char* kModeLockFileName = "mode.lock";

// How long waitForServerLockRelease waits for a stopping server, and how
// often it tries the lock meanwhile.
inline constexpr std::chrono::milliseconds kServerLockReleaseTimeout{10000};
inline constexpr std::chrono::milliseconds kServerLockRetryInterval{50};

// How long a starting server keeps trying server.lock before it refuses to
// start: a wait for a stopping server holds a shared lock for an instant, and
// such a test must never make a starting server fail.
inline constexpr std::chrono::milliseconds kServerLockStartPatience{100};
inline constexpr std::chrono::milliseconds kServerLockStartRetryInterval{10};

inline constexpr const char* kLockBusyMessage = "Tarnwick server is already running or state is inaccessible";
inline constexpr const char* kServerStillStoppingMessage = "The previous local backend has not finished stopping";
// Followed by " (<data root>)".
inline constexpr const char* kReadOnlyDataRootMessage = "Data root is on a read-only file system";

// Takes the exclusive lock of the lock file at `path` (created when missing)
// and returns it; the caller holds it until the returned object is destroyed.
// Never waits. Throws ConfigError kLockBusyMessage when another holder has it
// or the file cannot be opened, kReadOnlyDataRootMessage and the folder when
// the lock's folder is on a read-only file system.
platform::LockFile openLockFile(const std::filesystem::path& path);

// As openLockFile, but retries every kServerLockStartRetryInterval for up to
// `patience` (monotonic clock) before throwing kLockBusyMessage.
platform::LockFile openLockFileWithin(const std::filesystem::path& path, std::chrono::milliseconds patience);

// Returns once no server holds server.lock in config.dataRoot: once a shared
// lock of it can be taken (the file created when missing), released again at
// once. Tries every kServerLockRetryInterval;
// throws ConfigError kServerStillStoppingMessage once kServerLockReleaseTimeout
// has passed on the monotonic clock, and at once kReadOnlyDataRootMessage
// when the lock cannot be had because the data root is read-only.
void waitForServerLockRelease(const LocalConfig& config);

}  // namespace tarnwick::server
