#pragma once

// The status probes (status, await-stop) and the mode operations (mode,
// mode-client, mode-server, mode-client-server). Each writes one line to
// standard output and returns 0, or throws.

#include "server/cli/program_entry.h"

#include <chrono>
#include <string_view>

namespace tarnwick::server {

// How long mode-server waits for client workers to end.
inline constexpr int kClientShutdownPolls = 150;
inline constexpr std::chrono::milliseconds kClientShutdownPollInterval{100};

inline constexpr const char* kIncompleteTlsMessage =
    "Server Mode needs a complete TLS configuration for LAN listeners; mode was not changed";
inline constexpr const char* kCannotStopBackendMessage = "Cannot stop this installation's backend";
inline constexpr const char* kConfigurationChangedMessage =
    "Configuration changed during mode selection; retry without overwriting it";
// A switch to client mode whose remote server then does not answer: the
// new mode stays saved and no local server runs.
inline constexpr const char* kClientModeSavedUnavailableMessage =
    "Client Mode saved; the configured server is unavailable or denied access; no local fallback";
inline constexpr const char* kClientStillStoppingMessage =
    "Server Mode saved; a client is still shutting down. Check mode status before continuing";

// `status`: probes the server ("localSession" in client mode, else
// "owner/status") and writes the status object; a failed probe only makes
// `running` false.
int runStatus(OperationContext& context);

// `await-stop`: outside client mode waits for server.lock to be free
// (waitForServerLockRelease), then writes {"stopped":true}.
int runAwaitStop(OperationContext& context);

// `mode`: the mode report, under mode.lock.
int runModeReport(OperationContext& context);

// `mode-client`, `mode-server`, `mode-client-server`: under mode.lock,
// rewrite the configuration's `mode` in place (refusing a file that changed
// meanwhile), reload it into context.config, make sure the new mode's
// server answers and write the mode report.
int runModeClient(OperationContext& context);
int runModeServer(OperationContext& context);
int runModeClientServer(OperationContext& context);

}  // namespace tarnwick::server
