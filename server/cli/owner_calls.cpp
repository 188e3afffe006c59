#include "server/cli/owner_calls.h"

#include "server/cli/lock_files.h"
#include "server/cli/remote_target.h"
#include "server/core/config_error.h"
#include "server/core/json_parser.h"
#include "server/core/private_files.h"
#include "server/platform/background_process.h"
#include "server/platform/descriptor.h"
#include "server/platform/listener_owner.h"
#include "server/store/record_store.h"

#include <fcntl.h>

#include <thread>

namespace tarnwick::server {
namespace {

constexpr std::string_view kServiceOperation = "service";

std::string withoutTrailingSlashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// The owner token of the local server, or nullopt when no identity file is
// there (no server has ever run in this data root).
std::optional<std::string> localOwnerToken(const LocalConfig& config) {
    const PrivateFileText file =
        readPrivateFileIfPresent(config.dataRoot / kIdentityRelativePath, kMaxIdentityFileBytes);
    if (!file.present) return std::nullopt;
    if (file.tooLarge) throw ConfigError("Cannot read private state");
    return stringMember(parseJson(file.text), "token", "");
}

void startBackgroundServer(const LocalConfig& config, const std::filesystem::path& executablePath) {
    const std::filesystem::path logFolder = config.dataRoot / kServerLogFolder;
    protectPrivateDirectory(logFolder);
    // Opened without following a link and without blocking on a FIFO; it
    // must turn out to be a regular file.
    const std::filesystem::path logFile = logFolder / kServerLogFileName;
    platform::Descriptor log(
        platform::openRegularFile(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!log.valid()) throw ConfigError(kCannotOpenServerLogMessage);
    // Non-blocking means nothing for a regular file; the server need not inherit it.
    const int flags = ::fcntl(log.get(), F_GETFL);
    if (flags >= 0) ::fcntl(log.get(), F_SETFL, flags & ~O_NONBLOCK);

    const bool started =
        platform::startDetachedProcess(executablePath, std::string(kServiceOperation), config.dataRoot, log.get()) > 0;
    log.reset();
    if (!started) throw ConfigError(kCannotStartServerMessage);
}

}  // namespace

bool ownerCallSucceeded(const HttpClientResponse& response) noexcept { return response.ok && response.status == 200; }

std::string localServerOrigin(const LocalConfig& config) {
    std::string origin = config.certificatePath.empty() ? "http://" : "https://";
    origin += reachableListenerHost(config.server.listenHost);
    origin += ':';
    origin += std::to_string(config.server.port);
    return origin;
}

HttpClientResponse callOwnerRoute(const LocalConfig& config, std::string_view route, const HttpSender& send) {
    const bool remote = !config.serverUrl.empty();
    const std::string base = withoutTrailingSlashes(remote ? config.serverUrl : localServerOrigin(config));
    std::string token = config.serverToken;
    if (!remote) {
        // Only the process that holds server.lock and owns the listener this
        // call reaches is this installation's server; anything else on the
        // port (another user's listener while ours is down) gets nothing.
        if (!platform::lockHolderOwnsListener(config.dataRoot / kServerLockFileName,
                                              reachableListenerHost(config.server.listenHost), config.server.port)) {
            return {};
        }
        std::optional<std::string> ownerToken = localOwnerToken(config);
        if (!ownerToken) return {};
        token = std::move(*ownerToken);
    }

    HttpClientRequest request;
    request.method = "POST";
    request.url = base + std::string(kApiBasePath) + "/" + std::string(route);
    request.headers[std::string(kAuthorizationHeader)] = "Bearer " + token;
    request.headers["Content-Type"] = "application/json";
    request.body = "{}";
    request.connectTimeoutSeconds = kOwnerCallConnectTimeoutSeconds;
    request.timeoutSeconds = kOwnerCallTimeoutSeconds;
    // The token and the gate were chosen by this configuration; the sender
    // must not re-aim the call by a different one.
    request.aimedForMode = config.mode;
    return send(request);
}

void ensureBackendRunning(const LocalConfig& config, const std::filesystem::path& executablePath,
                          const HttpSender& send) {
    if (!config.serverUrl.empty()) {
        if (!ownerCallSucceeded(callOwnerRoute(config, kLocalSessionRoute, send))) {
            throw ConfigError(kNoLocalFallbackMessage);
        }
        return;
    }
    if (ownerCallSucceeded(callOwnerRoute(config, kOwnerStatusRoute, send))) return;

    waitForServerLockRelease(config);
    startBackgroundServer(config, executablePath);
    for (int probe = 0; probe < kReadinessProbes; ++probe) {
        if (ownerCallSucceeded(callOwnerRoute(config, kOwnerStatusRoute, send))) return;
        std::this_thread::sleep_for(kReadinessProbeInterval);
    }
    throw ConfigError(kServerNotReadyMessage);
}

}  // namespace tarnwick::server
