#pragma once

// Owner calls: how the command line talks to a server of its own
// installation (the local serving process, or in client mode the configured
// remote server), and the background start that makes sure one answers.

#include "server/cli/http_client.h"
#include "server/core/local_config.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick::server {

// The routes the command line calls on a server of its installation.
inline constexpr std::string_view kOwnerStatusRoute = "owner/status";
inline constexpr std::string_view kOwnerStopRoute = "owner/stop";
inline constexpr std::string_view kLocalSessionRoute = "localSession";
inline constexpr std::string_view kPasswordResetRoute = "dashboard/password/reset";

// What sends an owner call; the real one is sendHttpRequest. Tests stand in.
using HttpSender = std::function<HttpClientResponse(const HttpClientRequest&)>;

// Owner-call timeouts (instead of the request defaults of 5 s and 60 s).
inline constexpr std::int32_t kOwnerCallConnectTimeoutSeconds = 2;
inline constexpr std::int32_t kOwnerCallTimeoutSeconds = 5;

// Readiness of a freshly started server: probed every
// kReadinessEarlyProbeInterval during its first kReadinessEarlyPhase (a
// healthy server answers within a few milliseconds), then every
// kReadinessProbeInterval, for kReadinessProbes intervals in all.
inline constexpr int kReadinessProbes = 100;
inline constexpr std::chrono::milliseconds kReadinessProbeInterval{100};
inline constexpr std::chrono::milliseconds kReadinessEarlyPhase{100};
inline constexpr std::chrono::milliseconds kReadinessEarlyProbeInterval{10};
inline constexpr std::chrono::milliseconds kReadinessWindow = kReadinessProbes * kReadinessProbeInterval;

// At most this many bytes at the end of the server log are read for the
// started server's last line.
inline constexpr std::size_t kServerLogTailBytes = 65536;
// ... and at most this many bytes of that line are quoted.
inline constexpr std::size_t kServerLogLineQuoteBytes = 1024;

// The background server's output, appended to across starts.
inline constexpr std::string_view kServerLogFolder = "logs";
inline constexpr std::string_view kServerLogFileName = "server.log";

inline constexpr const char* kNoLocalFallbackMessage =
    "Configured server is unavailable or denied access; no local fallback";
inline constexpr const char* kCannotOpenServerLogMessage = "Cannot open server log";
inline constexpr const char* kCannotStartServerMessage = "Cannot start native server";
inline constexpr const char* kServerNotReadyMessage = "Native server did not become ready; see its private server log";

// A call succeeded: an HTTP answer with status 200.
bool ownerCallSucceeded(const HttpClientResponse& response) noexcept;

// "http://" or "https://" (a certificate is configured), the listener host
// as this machine reaches it (reachableListenerHost), ":" and the port.
std::string localServerOrigin(const LocalConfig& config);

// POSTs "{}" to <base><API base path>/<route> with "Authorization: Bearer
// <token>" and "Content-Type: application/json" (2 s to connect, 5 s in
// all) through `send`, and returns its response. The base is serverUrl in
// client mode, else localServerOrigin; the token is serverToken in client
// mode, else the `token` of data/owner.json. The request carries the
// configuration's mode as aimedForMode, so the sender's re-aiming refuses it
// (as no answer, `ok` false and status 0) when the configuration file now
// names another mode or target.
// The owner token goes only to this installation's own server: outside
// client mode nothing is sent, and a response with `ok` false and status 0
// is returned, unless the process that holds server.lock in the data root
// exclusively also owns the listener that a connection to
// reachableListenerHost of the listener host and the port reaches
// (platform::lockHolderOwnsListener; no lock is taken, nothing is created)
// and data/owner.json exists. Transport failures are reported in the
// response. Throws only when data/owner.json is there but cannot be used:
// the ConfigErrors of the private-file check, "Cannot read private state"
// (larger than 64 KiB) and the parser's ConfigError.
HttpClientResponse callOwnerRoute(const LocalConfig& config, std::string_view route,
                                  const HttpSender& send = sendHttpRequest);

// Why a local owner call to `route` that did not succeed (`response`) failed
// although this installation's server is there: "" when no process holds
// server.lock, when the holder does not own the listener (a server that is
// starting or stopping, or none of ours on the port), or in client mode, so
// that "not running" is the truth. Otherwise one line naming the holder's
// pid and the cause: the transport or TLS error the sender reported, the
// missing identity file, or the HTTP status of a refusal. Never sends
// anything; never throws except std::bad_alloc.
std::string unansweredServerCause(const LocalConfig& config, std::string_view route,
                                  const HttpClientResponse& response);

// Throws ConfigError with unansweredServerCause's line when there is one;
// returns when "not running" is the truth.
void refuseUnansweredServer(const LocalConfig& config, std::string_view route, const HttpClientResponse& response);

// Returns once a server of this installation answers. Client mode: the
// remote "localSession" must answer 200, else ConfigError
// kNoLocalFallbackMessage; nothing local is touched. Otherwise, when
// "owner/status" does not answer 200: a server that holds server.lock and
// owns the listener but does not answer is reported at once
// (unansweredServerCause); else waits for server.lock to be free
// (waitForServerLockRelease), protects logs/, opens logs/server.log for
// appending (kCannotOpenServerLogMessage unless it is a regular file),
// starts `executablePath` with the argument "service" detached in the data
// root with its output on the log (kCannotStartServerMessage), then probes
// "owner/status" for up to kReadinessWindow (see kReadinessEarlyPhase); while
// the started process runs, the owner token goes to it once it owns the
// listener (it is this program, started here), so that a probe does not
// read the lock table.
// When the started process has ended and no other process holds
// server.lock, it stops waiting at once: kServerNotReadyMessage followed by
// ": " and the last line the process wrote to the log, and " (<log path>)".
// After the whole window kServerNotReadyMessage and " (<log path>)", then
// "; " and unansweredServerCause of the last probe when it names one. The
// started server is never waited for and outlives the caller. All failures
// are ConfigError; those of waitForServerLockRelease,
// protectPrivateDirectory and callOwnerRoute pass through.
void ensureBackendRunning(const LocalConfig& config, const std::filesystem::path& executablePath,
                          const HttpSender& send = sendHttpRequest);

}  // namespace tarnwick::server
