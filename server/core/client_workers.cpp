/*
 * Counts live client processes from the record files in one folder and clears out stale records
 * during the same walk. Each directory entry is filtered by link status and extension, then read
 * and parsed for its pid, and its record is either counted or deleted. The only state kept between
 * calls is the test hook, which is loaded again for each record.
 */
#include "server/core/client_workers.h"

#include <atomic>
#include <limits>
#include <string>
#include <system_error>

#include "server/core/json_parser.h"
#include "server/core/json_value.h"
#include "server/core/private_files.h"
#include "server/platform/process_info.h"

namespace tarnwick::server {
namespace {

std::atomic<ClientRecordHook> recordHook{nullptr};

}  // namespace

void setClientRecordHookForTesting(ClientRecordHook hook) { recordHook.store(hook); }

std::uint64_t countActiveClients(const std::filesystem::path& dataRoot) {
    const std::filesystem::path folder = dataRoot / kClientWorkersRelativePath;
    if (!std::filesystem::exists(ownPathStatus(folder, "Cannot examine client-worker folder"))) return 0;

    std::uint64_t running = 0;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
        std::error_code entryError;
        // Links are dropped before the read and the removal, so neither acts on one found here. On
        // an error is_symlink returns false, which is why entryError is tested next.
        if (entry.is_symlink(entryError)) continue;
        if (entryError) {
            if (entryError == std::errc::no_such_file_or_directory) continue;
            throw std::filesystem::filesystem_error("Cannot examine client-worker record", entry.path(), entryError);
        }
        if (entry.path().extension() != ".json") continue;

        if (const ClientRecordHook hook = recordHook.load()) hook(entry.path());
        const PrivateFileText text = readPrivateFileIfPresent(entry.path(), std::numeric_limits<std::size_t>::max());
        if (!text.present) continue;  // deleted by its client while the folder was walked
        const JsonValue record = parseJson(text.text);
        const std::uint64_t pid = unsignedMember(record, "pid", 0);
        // Values beyond the pid range (a negative number written as a wrapped
        // unsigned, or anything that would be truncated) name no process.
        if (pid <= static_cast<std::uint64_t>(platform::kMaxProcessId) &&
            platform::processIsRunning(static_cast<std::int64_t>(pid))) {
            ++running;
            continue;
        }
        // The error_code overload keeps a failed removal from throwing and ending the count.
        std::error_code ignored;
        std::filesystem::remove(entry.path(), ignored);
    }
    return running;
}

}  // namespace tarnwick::server
