#pragma once

#include "server/core/json_value.h"
#include "server/core/local_config.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarnwick::server {

// The watchdog wakes every tick and re-reads the configuration file every
// kWatchdogChecksEvery ticks (about once a second).
inline constexpr std::chrono::milliseconds kWatchdogTick{100};
inline constexpr unsigned kWatchdogChecksEvery = 10;

// What `service` prints, and all it does, in client mode.
inline constexpr std::string_view kClientModeServiceReply = "{\"mode\":\"client\",\"backendStarted\":false}\n";

// The body of the `service` operation: runs the serving process in the
// foreground until the stop flag (stopRequested) is set by SIGINT/SIGTERM,
// by the owner stop route or by the mode watchdog.
// In client mode it writes kClientModeServiceReply and returns, touching
// nothing else. Otherwise, in this order: takes server.lock in the data
// root (trying for up to kServerLockStartPatience), opens the record store,
// loads the dashboard library from the folder of `executablePath`, installs
// the stop-signal handlers, builds the request handler, constructs the
// HTTP server, starts the watchdog thread and serves on the calling thread.
// Teardown runs in the reverse order (watchdog joined first, server.lock
// released last), after an orderly stop and after a failure alike. Returns
// normally after an orderly stop, having written nothing (after a stop for
// client mode, kStoppedForClientModeLine on standard error); throws the
// ConfigError of openLockFileWithin, and whatever the record store, the
// dashboard binding and the HTTP server's start-up raise, and, after the
// teardown, ConfigError kStoppedForUnusableConfigurationMessage + the
// failure when the watchdog stopped the server for an unusable
// configuration.
void serve(const LocalConfig& config, const std::filesystem::path& executablePath);

// Why the watchdog stopped the server.
enum class WatchdogStop {
    none,                  // it did not: a signal, the owner route or the teardown did
    clientMode,            // the configuration now names client mode
    unusableConfiguration  // the configuration could not be read or evaluated
};

// What the watchdog did: the cause of its stop and, for an unusable
// configuration, the message of what failed.
struct WatchdogOutcome {
    WatchdogStop stop = WatchdogStop::none;
    std::string reason;
};

// The line `service` writes to standard error when the configuration
// switched it to client mode (it then exits 0), and the start of the
// ConfigError it throws when the configuration became unusable (exit 1),
// followed by the failure's message.
inline constexpr std::string_view kStoppedForClientModeLine =
    "Tarnwick local server: stopping: config/config.json now selects client mode\n";
inline constexpr std::string_view kStoppedForUnusableConfigurationMessage =
    "Stopped: config/config.json can no longer be used: ";

// The watchdog thread's body: until `token` asks it to stop or `stop` is
// true, waits one tick at a time; every checksEvery-th tick it calls
// readConfiguration and sets `stop` when the document's mode (configuredMode)
// is "client" or when reading or evaluating it throws anything. A missing
// file reads as an empty object and keeps the server running. Never throws;
// returns why it set `stop` (WatchdogStop::none when it did not).
WatchdogOutcome runModeWatchdog(std::stop_token token, const std::function<JsonValue()>& readConfiguration,
                                std::atomic<bool>& stop, std::chrono::milliseconds tick = kWatchdogTick,
                                unsigned checksEvery = kWatchdogChecksEvery);

// The watchdog of the serving process: runModeWatchdog over readNativeConfig
// and stopRequested with the standard tick; its outcome goes to `outcome`,
// which the caller reads only after joining the thread.
void modeWatchdog(std::stop_token token, WatchdogOutcome& outcome);

}  // namespace tarnwick::server
