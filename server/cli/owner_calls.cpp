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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
    const std::filesystem::path identity = config.dataRoot / kIdentityRelativePath;
    const PrivateFileText file = readPrivateFileIfPresent(identity, kMaxIdentityFileBytes);
    if (!file.present) return std::nullopt;
    if (file.tooLarge) throw ConfigError("Cannot read private state");
    return stringMember(parseJsonFile(file.text, identity, false), "token", "");
}

// A started server: its process and where its own lines begin in the log.
struct StartedServer {
    pid_t pid = -1;
    std::filesystem::path logFile;
    off_t logStart = 0;
};

StartedServer startBackgroundServer(const LocalConfig& config, const std::filesystem::path& executablePath) {
    const std::filesystem::path logFolder = config.dataRoot / kServerLogFolder;
    protectPrivateDirectory(logFolder);
    // Opened without following a link and without blocking on a FIFO; it
    // must turn out to be a regular file.
    StartedServer started;
    started.logFile = logFolder / kServerLogFileName;
    platform::Descriptor log(platform::openRegularFile(started.logFile.c_str(),
                                                       O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!log.valid()) throw ConfigError(kCannotOpenServerLogMessage);
    // Non-blocking means nothing for a regular file; the server need not inherit it.
    const int flags = ::fcntl(log.get(), F_GETFL);
    if (flags >= 0) ::fcntl(log.get(), F_SETFL, flags & ~O_NONBLOCK);
    const off_t end = ::lseek(log.get(), 0, SEEK_END);
    started.logStart = end > 0 ? end : 0;

    started.pid =
        platform::startDetachedProcess(executablePath, std::string(kServiceOperation), config.dataRoot, log.get());
    log.reset();
    if (started.pid <= 0) throw ConfigError(kCannotStartServerMessage);
    return started;
}

// The last non-empty line written to the log since `from` (at most the last
// kServerLogTailBytes of it), without its line end; "" when there is none.
std::string lastLogLine(const std::filesystem::path& logFile, off_t from) {
    const platform::Descriptor log(platform::openRegularFile(logFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat file {};
    if (!log.valid() || ::fstat(log.get(), &file) != 0 || file.st_size <= from) return {};
    const off_t tailStart = std::max<off_t>(from, file.st_size - static_cast<off_t>(kServerLogTailBytes));
    std::string tail(static_cast<std::size_t>(file.st_size - tailStart), '\0');
    std::size_t filled = 0;
    while (filled < tail.size()) {
        const ssize_t got =
            ::pread(log.get(), tail.data() + filled, tail.size() - filled, tailStart + static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    tail.resize(filled);
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    const std::size_t lineStart = tail.find_last_of('\n');
    std::string line = lineStart == std::string::npos ? tail : tail.substr(lineStart + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Quoted in one line of an error message: bounded, no control bytes.
    if (line.size() > kServerLogLineQuoteBytes) line.resize(kServerLogLineQuoteBytes);
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return line;
}

// Whether some process other than the one we started holds server.lock: a
// second start at the same moment, whose server this caller may use.
bool anotherServerHoldsTheLock(const LocalConfig& config) {
    return platform::readLockHolder(config.dataRoot / kServerLockFileName,
                                    reachableListenerHost(config.server.listenHost), config.server.port)
        .held;
}

std::string notReadyMessage(const StartedServer& started, const std::string& lastLine) {
    std::string message = kServerNotReadyMessage;
    if (!lastLine.empty()) message += ": " + lastLine;
    message += " (" + started.logFile.string() + ")";
    return message;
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

namespace {

// callOwnerRoute; with `startedServer` set, the process this caller has just
// started from its own program stands in for the lock holder: it may get
// the owner token once it owns the listener. That spares the lock table,
// whose reading waits out an RCU grace period (tens of milliseconds while a
// lock is being taken), on every readiness probe.
HttpClientResponse ownerCall(const LocalConfig& config, std::string_view route, const HttpSender& send,
                             pid_t startedServer) {
    const bool remote = !config.serverUrl.empty();
    const std::string base = withoutTrailingSlashes(remote ? config.serverUrl : localServerOrigin(config));
    std::string token = config.serverToken;
    if (!remote) {
        // Only the process that holds server.lock and owns the listener this
        // call reaches is this installation's server; anything else on the
        // port (another user's listener while ours is down) gets nothing.
        const std::string host = reachableListenerHost(config.server.listenHost);
        const bool ours =
            startedServer > 0
                ? platform::processOwnsListener(static_cast<std::uint64_t>(startedServer), host, config.server.port)
                : platform::lockHolderOwnsListener(config.dataRoot / kServerLockFileName, host, config.server.port);
        if (!ours) return {};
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

}  // namespace

HttpClientResponse callOwnerRoute(const LocalConfig& config, std::string_view route, const HttpSender& send) {
    return ownerCall(config, route, send, 0);
}

void ensureBackendRunning(const LocalConfig& config, const std::filesystem::path& executablePath,
                          const HttpSender& send) {
    if (!config.serverUrl.empty()) {
        if (!ownerCallSucceeded(callOwnerRoute(config, kLocalSessionRoute, send))) {
            throw ConfigError(kNoLocalFallbackMessage);
        }
        return;
    }
    const HttpClientResponse probe = callOwnerRoute(config, kOwnerStatusRoute, send);
    if (ownerCallSucceeded(probe)) return;
    // A server that is there but does not answer is not replaced by a
    // second one (which could only fail at its lock): say why.
    refuseUnansweredServer(config, kOwnerStatusRoute, probe);

    waitForServerLockRelease(config);
    const StartedServer started = startBackgroundServer(config, executablePath);
    const auto began = std::chrono::steady_clock::now();
    // Probes go to the started process until it ends; then only to whoever
    // holds the lock and the listener.
    pid_t probed = started.pid;
    for (;;) {
        const HttpClientResponse ready = ownerCall(config, kOwnerStatusRoute, send, probed);
        if (ownerCallSucceeded(ready)) return;
        const auto waited = std::chrono::steady_clock::now() - began;
        // A server that has ended will never answer; unless another start's
        // server has the lock (and is coming up), there is nothing to wait for.
        if (probed > 0 && platform::detachedProcessEnded(started.pid)) {
            if (!anotherServerHoldsTheLock(config)) {
                throw ConfigError(notReadyMessage(started, lastLogLine(started.logFile, started.logStart)));
            }
            probed = 0;
            continue;
        }
        if (waited >= kReadinessWindow) {
            // A server that listens but cannot be reached (a certificate
            // that does not name the address) is named with its cause.
            std::string message = notReadyMessage(started, "");
            if (const std::string cause = unansweredServerCause(config, kOwnerStatusRoute, ready); !cause.empty()) {
                message += "; " + cause;
            }
            throw ConfigError(message);
        }
        std::this_thread::sleep_for(waited < kReadinessEarlyPhase ? kReadinessEarlyProbeInterval
                                                                  : kReadinessProbeInterval);
    }
}

std::string unansweredServerCause(const LocalConfig& config, std::string_view route,
                                  const HttpClientResponse& response) {
    if (!config.serverUrl.empty() || ownerCallSucceeded(response)) return {};
    const platform::LockHolderReading holder = platform::readLockHolder(
        config.dataRoot / kServerLockFileName, reachableListenerHost(config.server.listenHost), config.server.port);
    if (!holder.held || !holder.ownsListener) return {};

    std::string cause = "Tarnwick server (pid " + std::to_string(holder.pid) + ") ";
    if (response.ok) {
        cause += "refused " + std::string(route) + " with HTTP status " + std::to_string(response.status);
    } else if (!response.error.empty()) {
        cause += "did not answer " + std::string(route) + " at " + localServerOrigin(config) + ": " + response.error;
    } else {
        const std::filesystem::path identity = config.dataRoot / kIdentityRelativePath;
        std::error_code ignored;
        if (!std::filesystem::exists(std::filesystem::symlink_status(identity, ignored))) {
            cause += "is running, but its identity file is missing (" + identity.string() + ")";
        } else {
            cause += "did not answer " + std::string(route);
        }
    }
    return cause;
}

void refuseUnansweredServer(const LocalConfig& config, std::string_view route, const HttpClientResponse& response) {
    if (std::string cause = unansweredServerCause(config, route, response); !cause.empty()) {
        throw ConfigError(cause);
    }
}

}  // namespace tarnwick::server
