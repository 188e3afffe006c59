#pragma once

// The client-side operations: start, connect, dashboard, password-reset and
// stop. Each writes one line to standard output and returns 0, or throws
// (the program entry reports the message and exits with 1).

#include "server/cli/program_entry.h"

#include <chrono>
#include <string>
#include <string_view>

namespace tarnwick::server {

inline constexpr std::string_view kClientSessionRelativePath = "data/client-session.json";
inline constexpr std::string_view kDashboardPageFileName = "dashboard.html";

// How long `stop` waits for a stopped server to stop answering.
inline constexpr int kShutdownPolls = 60;
inline constexpr std::chrono::milliseconds kShutdownPollInterval{100};

inline constexpr const char* kSessionDeniedMessage = "Server session denied";
inline constexpr const char* kResetOnServerMachineMessage = "Reset the dashboard password on its server machine";
inline constexpr const char* kResetDeniedMessage = "Dashboard password reset denied";
inline constexpr const char* kRemoteStopRefusedMessage = "Configured remote server is shared; stop it on its host";
inline constexpr const char* kShutdownUnfinishedMessage = "Server shutdown did not finish";

// The page that sends a browser to `address`: a refresh and a link, with
// "&", '"' and "<" written as entities; no line break anywhere.
std::string dashboardPage(std::string_view address);

// `start`: ensureBackendRunning, then {"running":true}.
int runStart(OperationContext& context);
// `connect`: ensureBackendRunning, the "localSession" reply body written to
// data/client-session.json, then {"apiBase":"…","sessionFile":"…"}.
int runConnect(OperationContext& context);
// `dashboard`: as connect, then dashboard.html pointing at <base>/dashboard
// (followed by "#setup=<code>" while the local server's
// data/dashboard-setup.json holds a setup code), then {"dashboardFile":"…"}.
// A code file that may not be used as private state fails the run with its
// private-file message naming the file.
int runDashboard(OperationContext& context);
// `password-reset`: refused in client mode before any traffic; otherwise
// ensureBackendRunning and "dashboard/password/reset", then
// {"passwordReset":true}.
int runPasswordReset(OperationContext& context);
// `stop`: refused in client mode before any traffic; "owner/stop", then a
// wait until the server stops answering and releases server.lock, then
// {"stopped":true}; {"running":false} when the stop was not answered 200.
int runStop(OperationContext& context);

}  // namespace tarnwick::server
