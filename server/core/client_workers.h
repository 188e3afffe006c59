#pragma once

// Records that local client tools leave in <dataRoot>/data/client-workers,
// one "<name>.json" file per client process, holding its "pid".

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tarnwick::server {

inline constexpr std::string_view kClientWorkersRelativePath = "data/client-workers";

// Counts the records whose process is still running and deletes the records
// of processes that ended, never existed, are zombies or whose pid is not in
// 1..2147483647 (deletion failures are ignored). Symbolic links and files
// not ending in ".json" are left alone; a record that disappears while the
// folder is walked is skipped. Returns 0 when the folder does not exist
// (nothing is created). Throws the ConfigError of the private-file check
// (for example a folder named "x.json": "Invalid private file"), the
// parser's ConfigError for a record that is not JSON, and filesystem_error
// when the folder cannot be listed. Records deleted before a throw stay
// deleted. No locks.
std::uint64_t countActiveClients(const std::filesystem::path& dataRoot);

// Test seam: when set, called with each record's path after the folder
// listing named it and before it is opened (tests use it to delete a record
// mid-count). nullptr clears it. Not for concurrent use with a running count.
using ClientRecordHook = void (*)(const std::filesystem::path& record);
void setClientRecordHookForTesting(ClientRecordHook hook);

}  // namespace tarnwick::server
