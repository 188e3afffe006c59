#include "server/cli/mode_operations.h"

#include "server/cli/lock_files.h"
#include "server/cli/owner_calls.h"
#include "server/cli/standard_output.h"
#include "server/core/client_workers.h"
#include "server/core/config_error.h"
#include "server/core/config_path.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/core/private_files.h"
#include "server/core/settings_patch.h"

#include <thread>

namespace tarnwick::server {
namespace {

// The probe of the mode's own server: the remote session route in client
// mode, the local owner route otherwise. True when it answered 200.
// A local server that is there but does not answer is named on standard
// error (one line); `running` is set when such a server holds the lock.
bool probeAnswers(const LocalConfig& config, bool* running = nullptr) {
    const std::string_view route = config.serverUrl.empty() ? kOwnerStatusRoute : kLocalSessionRoute;
    const HttpClientResponse response = callOwnerRoute(config, route);
    const bool answered = ownerCallSucceeded(response);
    if (running != nullptr) *running = answered;
    if (!answered) {
        if (const std::string cause = unansweredServerCause(config, route, response); !cause.empty()) {
            writeStandardError(std::string(kErrorLinePrefix) + cause + "\n");
            if (running != nullptr) *running = true;
        }
    }
    return answered;
}

void writeModeReport(const LocalConfig& config) {
    const bool client = config.mode == "client";
    // One probe feeds two fields. In client mode the answer comes from the remote server, so a
    // reachable one gives serverReachable true but backendRunning false.
    const bool reachable = probeAnswers(config);
    JsonObject report;
    report["activeClients"] = JsonValue(countActiveClients(config.dataRoot));
    report["backendRunning"] = JsonValue(!client && reachable);
    report["clientServicesAllowed"] = JsonValue(config.mode != "server");
    report["localBackendAllowed"] = JsonValue(!client);
    report["mode"] = JsonValue(config.mode);
    report["serverReachable"] = JsonValue(reachable);
    writeStandardOutput(serializeJson(JsonValue(std::move(report))) + "\n");
}

// A configuration that serves must have both TLS paths or neither, and both
// when it listens on anything but the loopback address.
void checkServingTls(const LocalConfig& config) {
    const bool hasCertificate = !config.certificatePath.empty();
    const bool hasKey = !config.privateKeyPath.empty();
    if (hasCertificate != hasKey || (config.server.listenHost != "127.0.0.1" && !hasCertificate)) {
        throw ConfigError(kIncompleteTlsMessage);
    }
    if (hasKey) verifyPrivateFile(config.privateKeyPath);
}

void waitForClientWorkers(const LocalConfig& config) {
    // Waits about 15 seconds at most (150 polls of 100 ms). The count after the loop decides, so a
    // worker that ends during the last sleep is still in time.
    for (int poll = 0; poll < kClientShutdownPolls; ++poll) {
        if (countActiveClients(config.dataRoot) == 0) break;
        std::this_thread::sleep_for(kClientShutdownPollInterval);
    }
    if (countActiveClients(config.dataRoot) != 0) throw ConfigError(kClientStillStoppingMessage);
}

int switchMode(OperationContext& context, const std::string& target) {
    const platform::LockFile modeLock = openLockFile(context.config.dataRoot / kModeLockFileName);
    const std::filesystem::path configFile = context.config.dataRoot / kConfigFileRelativePath;

    const std::string firstReading = readFileText(configFile);
    JsonObject patch;
    patch["mode"] = JsonValue(target);
    const std::string newText = applySettingsPatch(firstReading, patch, {});
    // Evaluated for their refusals only (client mode without a usable serverUrl).
    const JsonValue newDocument = parseJson(newText);
    (void)configuredMode(newDocument);
    (void)configuredServerUrl(newDocument);

    if (target != "client") checkServingTls(context.config);
    if (target == "client" && context.config.mode != "client") {
        const HttpClientResponse stopped = callOwnerRoute(context.config, kOwnerStopRoute);
        if (stopped.ok && stopped.status != 200) throw ConfigError(kCannotStopBackendMessage);
        // No reply from a server that holds the lock and the listener is no
        // stopped server: waiting for its lock could only time out.
        refuseUnansweredServer(context.config, kOwnerStopRoute, stopped);
        waitForServerLockRelease(context.config);
    }

    if (readFileText(configFile) != firstReading) throw ConfigError(kConfigurationChangedMessage);
    writePrivateFile(configFile, newText);
    context.config = loadLocalConfig(context.config.dataRoot);

    if (context.config.mode == "server") waitForClientWorkers(context.config);
    if (context.config.mode == "client") {
        // The file already says "client" and the local server is stopped:
        // the message must not read as if nothing had changed.
        try {
            ensureBackendRunning(context.config, context.executablePath);
        } catch (const ConfigError& failure) {
            if (std::string_view(failure.what()) != kNoLocalFallbackMessage) throw;
            throw ConfigError(kClientModeSavedUnavailableMessage);
        }
    } else {
        ensureBackendRunning(context.config, context.executablePath);
    }
    writeModeReport(context.config);
    return kExitSuccess;
}

}  // namespace

int runStatus(OperationContext& context) {
    const LocalConfig& config = context.config;
    JsonObject status;
    status["clientServicesAllowed"] = JsonValue(config.mode != "server");
    status["localBackendAllowed"] = JsonValue(config.mode != "client");
    status["mode"] = JsonValue(config.mode);
    status["remote"] = JsonValue(config.mode == "client");
    bool running = false;
    (void)probeAnswers(config, &running);
    status["running"] = JsonValue(running);
    writeStandardOutput(serializeJson(JsonValue(std::move(status))) + "\n");
    return kExitSuccess;
}

int runAwaitStop(OperationContext& context) {
    // Client mode has no local server to wait for, so it reports stopped without looking at the
    // lock.
    if (context.config.mode != "client") waitForServerLockRelease(context.config);
    writeStandardOutput("{\"stopped\":true}\n");
    return kExitSuccess;
}

int runModeReport(OperationContext& context) {
    // Named so that the lock lasts until the report is written; a temporary would release it at
    // the end of this line.
    const platform::LockFile modeLock = openLockFile(context.config.dataRoot / kModeLockFileName);
    writeModeReport(context.config);
    return kExitSuccess;
}

int runModeClient(OperationContext& context) { return switchMode(context, "client"); }
int runModeServer(OperationContext& context) { return switchMode(context, "server"); }
int runModeClientServer(OperationContext& context) { return switchMode(context, "client_server"); }

}  // namespace tarnwick::server
