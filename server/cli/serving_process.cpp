#include "server/cli/serving_process.h"

#include "server/api/dashboard_password_routes.h"
#include "server/api/request_front.h"
#include "server/cli/lock_files.h"
#include "server/cli/standard_output.h"
#include "server/core/config_error.h"
#include "server/core/config_path.h"
#include "server/http/dashboard_library.h"
#include "server/http/http_server.h"
#include "server/store/record_store.h"
#include "server/store/store_error.h"

#include <pthread.h>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick::server {
namespace {

// Console signals are for the main thread's accept loop; the watchdog never
// takes them, so its waits are never cut short by one.
void blockStopSignalsOnThisThread() noexcept {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace

WatchdogOutcome runModeWatchdog(std::stop_token token, const std::function<JsonValue()>& readConfiguration,
                                std::atomic<bool>& stop, std::chrono::milliseconds tick, unsigned checksEvery) {
    WatchdogOutcome outcome;
    try {
        std::mutex mutex;
        std::condition_variable_any wake;
        unsigned ticks = 0;
        for (;;) {
            if (token.stop_requested() || stop.load()) {
                return outcome;
            }
            {
                std::unique_lock<std::mutex> lock(mutex);
                // Returns early only when the stop token fires; the predicate
                // keeps spurious wake-ups from shortening the tick.
                wake.wait_for(lock, token, tick, [] { return false; });
            }
            if (token.stop_requested()) {
                return outcome;
            }
            ++ticks;
            if (checksEvery != 0 && ticks % checksEvery == 0 && configuredMode(readConfiguration()) == "client") {
                outcome.stop = WatchdogStop::clientMode;
                stop.exchange(true);
            }
        }
    } catch (const std::exception& failure) {
        // An unreadable, oversized, linked, foreign or invalid file stops the
        // server: it must not keep running on settings it cannot vouch for.
        // Nothing leaves this thread.
        outcome.stop = WatchdogStop::unusableConfiguration;
        try {
            outcome.reason = failure.what();
        } catch (...) {
        }
        stop.exchange(true);
    } catch (...) {
        outcome.stop = WatchdogStop::unusableConfiguration;
        stop.exchange(true);
    }
    return outcome;
}

void modeWatchdog(std::stop_token token, WatchdogOutcome& outcome) {
    blockStopSignalsOnThisThread();
    outcome = runModeWatchdog(
        std::move(token), [] { return readNativeConfig(); }, stopRequested);
}

void serve(const LocalConfig& config, const std::filesystem::path& executablePath) {
    if (config.mode == "client") {
        writeStandardOutput(kClientModeServiceReply);
        return;
    }

    // Construction order is the teardown order reversed: each object below
    // is destroyed before the ones declared above it, on return and on throw.
    platform::LockFile serverLock = openLockFileWithin(config.dataRoot / kServerLockFileName, kServerLockStartPatience);
    RecordStore store{LocalConfig(config)};
    DashboardLibrary dashboard = DashboardLibrary::load(executablePath.parent_path());
    // The first password's setup code is on disk before anyone can connect.
    // A damaged database still serves (each call then fails and says why),
    // but no code is written while the password state cannot be read.
    try {
        prepareDashboardSetupCode(store);
    } catch (const StoreError& error) {
        if (!error.databaseDamaged()) throw;
        logDatabaseDamage(error);
    }
    installStopSignalHandlers();

    HttpServer server(config.server, makeLocalHandler(config, dashboard, store));
    WatchdogOutcome watched;
    std::jthread watchdog(modeWatchdog, std::ref(watched));

    server.run(stopRequested);
    watchdog.request_stop();
    watchdog.join();
    // A stop the watchdog caused is said in one line (the log, in the
    // background); one caused by a configuration that cannot be used is a
    // failure of the run. Leaving the scope, the server, the library, the
    // store and finally server.lock go, in that order.
    if (watched.stop == WatchdogStop::clientMode) writeStandardError(kStoppedForClientModeLine);
    if (watched.stop == WatchdogStop::unusableConfiguration) {
        throw ConfigError(std::string(kStoppedForUnusableConfigurationMessage) + watched.reason);
    }
}

}  // namespace tarnwick::server
