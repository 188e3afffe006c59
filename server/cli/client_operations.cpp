#include "server/cli/client_operations.h"

#include "server/api/dashboard_setup_code.h"
#include "server/cli/lock_files.h"
#include "server/cli/owner_calls.h"
#include "server/cli/standard_output.h"
#include "server/core/config_error.h"
#include "server/core/json_serializer.h"
#include "server/core/private_files.h"

#include <optional>
#include <thread>

namespace tarnwick::server {
namespace {

constexpr std::string_view kDashboardPath = "/dashboard";
constexpr std::string_view kSetupFragmentPrefix = "#setup=";

// A non-empty serverUrl alone decides this; the `mode` text is not consulted.
bool isClientMode(const LocalConfig& config) { return !config.serverUrl.empty(); }

std::string serverBase(const LocalConfig& config) {
    return isClientMode(config) ? config.serverUrl : localServerOrigin(config);
}

// A local server that took no call although it holds its lock and listener
// is named with the cause; an answer other than 200 keeps `refusal`.
[[noreturn]] void throwOwnerCallFailure(const LocalConfig& config, std::string_view route,
                                        const HttpClientResponse& response, const char* refusal) {
    if (!response.ok) refuseUnansweredServer(config, route, response);
    throw ConfigError(refusal);
}

// Makes sure a server answers, opens a session on it and leaves the reply
// for client tools; returns the base the session was opened at.
std::string openClientSession(const LocalConfig& config, const std::filesystem::path& executablePath) {
    ensureBackendRunning(config, executablePath);
    const HttpClientResponse session = callOwnerRoute(config, kLocalSessionRoute);
    if (!ownerCallSucceeded(session)) throwOwnerCallFailure(config, kLocalSessionRoute, session, kSessionDeniedMessage);
    writePrivateFile(config.dataRoot / kClientSessionRelativePath, session.body);
    return serverBase(config);
}

// Fits double-quoted attributes only, since a single quote passes through unchanged. For example,
// a?b=1&c=2 becomes a?b=1&amp;c=2.
std::string htmlAttribute(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '"': escaped += "&quot;"; break;
            case '<': escaped += "&lt;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace

// The address is escaped once and used twice: in the refresh, which fires after 0 seconds, and in
// the link for a browser that ignores the refresh.
std::string dashboardPage(std::string_view address) {
    const std::string target = htmlAttribute(address);
    std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
        "<meta http-equiv=\"refresh\" content=\"0;url=";
    page += target;
    page += "\"></head><body>Opening your private Tarnwick dashboard. <a href=\"";
    page += target;
    page += "\">Continue</a></body></html>";
    return page;
}

int runStart(OperationContext& context) {
    ensureBackendRunning(context.config, context.executablePath);
    writeStandardOutput("{\"running\":true}\n");
    return kExitSuccess;
}

int runConnect(OperationContext& context) {
    const std::string base = openClientSession(context.config, context.executablePath);
    std::string line = "{\"apiBase\":\"";
    line += escapeJsonString(base + std::string(kApiBasePath));
    line += "\",\"sessionFile\":\"";
    line += escapeJsonString(toUtf8(context.config.dataRoot / kClientSessionRelativePath));
    line += "\"}\n";
    writeStandardOutput(line);
    return kExitSuccess;
}

int runDashboard(OperationContext& context) {
    const std::string base = openClientSession(context.config, context.executablePath);
    std::string address = base + std::string(kDashboardPath);
    // While no password is set, the page carries the setup code in its
    // fragment, which the browser never sends anywhere; only the owner can
    // read the page. A remote server's code stays on its own machine.
    if (!isClientMode(context.config)) {
        if (const std::optional<std::string> code = readDashboardSetupCode(context.config.dataRoot)) {
            address += std::string(kSetupFragmentPrefix) + *code;
        }
    }
    const std::filesystem::path page = context.config.dataRoot / kDashboardPageFileName;
    writePrivateFile(page, dashboardPage(address));
    std::string line = "{\"dashboardFile\":\"";
    line += escapeJsonString(toUtf8(page));
    line += "\"}\n";
    writeStandardOutput(line);
    return kExitSuccess;
}

int runPasswordReset(OperationContext& context) {
    if (context.config.mode == "client") throw ConfigError(kResetOnServerMachineMessage);
    ensureBackendRunning(context.config, context.executablePath);
    const HttpClientResponse reset = callOwnerRoute(context.config, kPasswordResetRoute);
    if (!ownerCallSucceeded(reset))
        throwOwnerCallFailure(context.config, kPasswordResetRoute, reset, kResetDeniedMessage);
    writeStandardOutput("{\"passwordReset\":true}\n");
    return kExitSuccess;
}

int runStop(OperationContext& context) {
    if (isClientMode(context.config)) throw ConfigError(kRemoteStopRefusedMessage);
    // A server that is there but does not answer is reported, never taken
    // for a stopped one. It is asked first whether it answers at all: a stop
    // sent to a paused server would wait in its socket and be carried out
    // long after this run has said that it failed.
    const HttpClientResponse answers = callOwnerRoute(context.config, kOwnerStatusRoute);
    if (!ownerCallSucceeded(answers)) refuseUnansweredServer(context.config, kOwnerStatusRoute, answers);
    const HttpClientResponse stopped = callOwnerRoute(context.config, kOwnerStopRoute);
    if (!ownerCallSucceeded(stopped)) {
        refuseUnansweredServer(context.config, kOwnerStopRoute, stopped);
        writeStandardOutput("{\"running\":false}\n");
        return kExitSuccess;
    }
    bool answered = true;
    for (int poll = 0; poll < kShutdownPolls && answered; ++poll) {
        std::this_thread::sleep_for(kShutdownPollInterval);
        answered = callOwnerRoute(context.config, kOwnerStatusRoute).ok;
    }
    if (answered) throw ConfigError(kShutdownUnfinishedMessage);
    waitForServerLockRelease(context.config);
    writeStandardOutput("{\"stopped\":true}\n");
    return kExitSuccess;
}

}  // namespace tarnwick::server
