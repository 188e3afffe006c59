#pragma once

// The running program, the user's data folder and other processes.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarnwick::server::platform {

// Absolute path of the running executable (readlink of /proc/self/exe);
// std::nullopt when it cannot be read or is longer than the buffer.
std::optional<std::filesystem::path> executablePath();

// The per-user product folder: $XDG_DATA_HOME/Tarnwick when that variable
// is an absolute path, else $HOME/.local/share/Tarnwick when HOME is
// absolute, else the passwd home of geteuid() + /.local/share/Tarnwick.
// Nothing is created; std::nullopt when no home can be found.
std::optional<std::filesystem::path> userDataFolder();

// Largest process id that is ever probed.
inline constexpr std::int64_t kMaxProcessId = 2147483647;

// True when /proc/<pid>/stat exists and the process state is not 'Z'.
// Values outside 1..kMaxProcessId are never probed and give false.
bool processIsRunning(std::int64_t pid);

}  // namespace tarnwick::server::platform
