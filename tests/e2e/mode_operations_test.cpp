// Client mode against a stand-in remote server, the status probe and the
// mode operations through the real program.

#include "tests/e2e/e2e_support.h"

#include "server/core/compression.h"
#include "server/platform/lock_file.h"
#include "tests/support/stand_in_server.h"

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

namespace tarnwick::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using server::HttpRequest;
using server::platform::LockFile;
using test::reply;
using test::StandInServer;

// Expected after kFailurePrefix when a mode operation finds mode.lock taken; the wording speaks of
// the server even though no server needs to be running.
const std::string kLockBusy = "Tarnwick server is already running or state is inaccessible";

// Works on the text of the config, so `config` must hold `"serverToken": null` with exactly this
// spacing. The token is inserted unescaped and must contain no quote or backslash.
std::string withToken(const std::string& config, const std::string& token) {
    return replaced(config, "\"serverToken\": null", "\"serverToken\": \"" + token + "\"");
}

// Builds the exact output of a mode run, final newline included. The two flags follow from the
// mode: "client_server" allows both sides, "server" turns clientServicesAllowed off and "client"
// turns localBackendAllowed off. activeClients is fixed at 0, so the helper fits only runs without
// registered clients.
std::string modeReport(bool backendRunning, const std::string& mode, bool reachable) {
    return std::string("{\"activeClients\":0,\"backendRunning\":") + (backendRunning ? "true" : "false") +
           ",\"clientServicesAllowed\":" + (mode != "server" ? "true" : "false") +
           ",\"localBackendAllowed\":" + (mode != "client" ? "true" : "false") + ",\"mode\":\"" + mode +
           "\",\"serverReachable\":" + (reachable ? "true" : "false") + "}\n";
}

// Runs one client installation through its operations in sequence. The steps build on each other:
// the request counts, the saved session file and the value of `coding` carry over from one run to
// the next.
TEST(ClientMode, TalksOnlyToTheRemoteServer) {
    // With the padding the body exceeds 2000 bytes, so a session file that was cut short or saved
    // still compressed would differ from it clearly.
    const std::string session =
        "{\"ok\":true,\"token\":\"remote-session\",\"note\":\"" + std::string(2000, 'n') + "\"}";
    std::string brSession;
    ASSERT_TRUE(server::brotliCompress(session, brSession));
    std::string gzipSession;
    ASSERT_TRUE(server::gzipCompress(session, gzipSession));
    std::atomic<int> coding{0};  // 0 plain, 1 br, 2 gzip
    StandInServer remote([&](const HttpRequest&) {
        if (coding == 1) return reply(200, brSession, {{"Content-Encoding", "br"}});
        if (coding == 2) return reply(200, gzipSession, {{"Content-Encoding", "gzip"}});
        return reply(200, session);
    });
    // Answers with success, so a request wrongly sent through the proxy would not show up as an
    // error; the zero count at the end of the test is what proves that none came.
    StandInServer proxy([](const HttpRequest&) { return reply(200, "{\"ok\":true}"); });

    Installation installation(/*withConfig=*/true, /*withLibrary=*/false);
    // The configured address ends in a slash, while the expected target and apiBase below have a
    // single slash before the API path: the program must join the two without doubling it.
    installation.writeConfig(
        withToken(configText(installation.port(), "client", remote.origin() + "/"), "remote-secret"));
    const std::string viaProxy = proxy.origin();
    installation.setExtraEnvironment({"http_proxy=" + viaProxy, "HTTP_PROXY=" + viaProxy, "https_proxy=" + viaProxy,
                                      "HTTPS_PROXY=" + viaProxy, "ALL_PROXY=" + viaProxy});

    const RunResult status = installation.run({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(status.out,
              "{\"clientServicesAllowed\":true,\"localBackendAllowed\":false,\"mode\":\"client\",\"remote\":true,"
              "\"running\":true}\n");
    // The status run costs exactly one request, which also makes front() below the probe itself.
    ASSERT_EQ(remote.count(), 1u);
    const HttpRequest probe = remote.requests().front();
    EXPECT_EQ(probe.method, "POST");
    EXPECT_EQ(probe.target, kApiBase + "/localSession");
    EXPECT_EQ(probe.body, "{}");
    // The whole map is compared, so an additional header fails the test just as a missing one
    // does. The token travels in two headers, and content-length 2 is the length of the body "{}".
    const server::HttpHeaderMap expectedHeaders = {
        {"accept", "*/*"},
        {"accept-encoding", "br"},
        {"authorization", "Bearer remote-secret"},
        {"content-length", "2"},
        {"content-type", "application/json"},
        {"host", "127.0.0.1:" + std::to_string(remote.port())},
        {"user-agent", "Tarnwick/2.0.1"},
        {"x-tarnwick-api-key", "remote-secret"},
    };
    EXPECT_EQ(probe.headers, expectedHeaders);

    // backendRunning describes this machine and serverReachable the remote, hence false beside
    // true.
    const RunResult mode = installation.run({"mode"});
    EXPECT_EQ(mode.exitCode, 0) << mode.err;
    EXPECT_EQ(mode.out, modeReport(false, "client", true));
    // In client mode start reports the remote as running and launches nothing here; the checks for
    // logs and server.lock at the end of the test confirm it.
    const RunResult start = installation.run({"start"});
    EXPECT_EQ(start.out, "{\"running\":true}\n") << start.err;

    coding = 1;
    const RunResult connect = installation.run({"connect"});
    ASSERT_EQ(connect.exitCode, 0) << connect.err;
    const std::filesystem::path sessionFile = installation.root() / "data" / "client-session.json";
    EXPECT_EQ(connect.out, "{\"apiBase\":\"" + remote.origin() + kApiBase + "\",\"sessionFile\":\"" +
                               sessionFile.string() + "\"}\n");
    // The reply arrived Brotli-compressed, yet the file must hold the decoded text byte for byte.
    EXPECT_EQ(readFile(sessionFile), session);
    // The file contains the session token, so only its owner may read it.
    EXPECT_EQ(modeOf(sessionFile), 0600u);

    // The client offers only "br" in accept-encoding. A gzip reply is therefore treated as an
    // unavailable server, even with status 200, and no page is written.
    coding = 2;
    const RunResult refused = installation.run({"dashboard"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, kFailurePrefix + "Configured server is unavailable or denied access; no local fallback\n");
    EXPECT_FALSE(std::filesystem::exists(installation.root() / "dashboard.html"));

    // A local setup code is no code of the remote server's: the page never carries it.
    coding = 0;
    const std::string localCode(64, 'e');
    // The data directory exists by now, because connect has saved the session file in it.
    writeFile(installation.root() / "data" / "dashboard-setup.json", "{\"setupCode\":\"" + localCode + "\"}");
    const RunResult dashboard = installation.run({"dashboard"});
    ASSERT_EQ(dashboard.exitCode, 0) << dashboard.err;
    const std::string page = readFile(installation.root() / "dashboard.html");
    EXPECT_NE(page.find(remote.origin()), std::string::npos) << page;
    // Looking for the fragment as well as the code also catches a page that carries some other
    // setup code.
    EXPECT_EQ(page.find("#setup="), std::string::npos) << page;
    EXPECT_EQ(page.find(localCode), std::string::npos) << page;

    // Refused before any traffic.
    const std::size_t before = remote.count();
    const RunResult stop = installation.run({"stop"});
    EXPECT_EQ(stop.exitCode, 1);
    EXPECT_EQ(stop.err, kFailurePrefix + "Configured remote server is shared; stop it on its host\n");
    const RunResult reset = installation.run({"password-reset"});
    EXPECT_EQ(reset.exitCode, 1);
    EXPECT_EQ(reset.err, kFailurePrefix + "Reset the dashboard password on its server machine\n");
    // Both refusals must come from the configuration alone, without asking the remote.
    EXPECT_EQ(remote.count(), before);

    // No local server exists to wait for, so the run succeeds although the remote still answers.
    const RunResult awaited = installation.run({"await-stop"});
    EXPECT_EQ(awaited.out, "{\"stopped\":true}\n");
    EXPECT_EQ(proxy.count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(installation.root() / "logs"));
    EXPECT_FALSE(std::filesystem::exists(installation.root() / "server.lock"));
}

// Follows one switch from an idle installation: mode-server saves the mode, starts the backend and
// reports it as reachable, all within a single run.
TEST(ModeOperations, ServerModeIsWrittenInPlaceAndItsBackendStarted) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;
    const RunResult idle = installation.run({"status"});
    EXPECT_EQ(idle.exitCode, 0) << idle.err;
    EXPECT_EQ(idle.out,
              "{\"clientServicesAllowed\":true,\"localBackendAllowed\":true,\"mode\":\"client_server\","
              "\"remote\":false,\"running\":false}\n");
    // Asking for the status must leave no trace such as a log directory.
    EXPECT_FALSE(std::filesystem::exists(installation.root() / "logs"));

    const std::string original = readFile(installation.configFile());
    const RunResult switched = installation.run({"mode-server"}, 60s);
    ASSERT_EQ(switched.exitCode, 0) << switched.err;
    EXPECT_EQ(switched.out, modeReport(true, "server", true));
    // Only the mode value may differ; the rest of the file, its layout included, stays byte for
    // byte.
    EXPECT_EQ(readFile(installation.configFile()),
              replaced(original, "\"mode\": \"client_server\"", "\"mode\": \"server\""));
    EXPECT_EQ(modeOf(installation.configFile()), 0600u);

    // Started while mode.lock was held: the server holds no descriptor of it.
    const pid_t server = installation.serviceProcess();
    // Without a valid process id the descriptor check below would have nothing to look at.
    ASSERT_GT(server, 0);
    for (const auto& [fd, target] : descriptorTargets(server)) {
        EXPECT_NE(target, (installation.root() / "mode.lock").string()) << fd;
    }

    // Even the plain report needs mode.lock, so this run also shows that mode-server has given it
    // up.
    const RunResult report = installation.run({"mode"});
    EXPECT_EQ(report.exitCode, 0) << report.err;
    EXPECT_EQ(report.out, modeReport(true, "server", true));
    EXPECT_EQ(installation.run({"stop"}).out, "{\"stopped\":true}\n");
}

// The test process holds the lock itself until the end of the test, so each run meets it taken.
// The refusal must come before the config is written or a server started.
TEST(ModeOperations, HeldModeLockRefusesEveryModeOperation) {
    Installation installation;
    const std::string original = readFile(installation.configFile());
    std::optional<LockFile> held = LockFile::tryAcquire(installation.root() / "mode.lock");
    ASSERT_TRUE(held);
    for (const char* operation : {"mode", "mode-server", "mode-client-server"}) {
        const RunResult run = installation.run({operation});
        EXPECT_EQ(run.exitCode, 1) << operation;
        EXPECT_EQ(run.err, kFailurePrefix + kLockBusy + "\n") << operation;
    }
    EXPECT_EQ(readFile(installation.configFile()), original);
    EXPECT_TRUE(installation.programProcesses().empty());
}

// Each case pairs a config with an operation that must fail before anything is written.
TEST(ModeOperations, RefusedSwitchesLeaveTheFileAsItWas) {
    Installation installation;
    struct Case {
        std::string config;
        std::string operation;
        std::string error;
    };
    const std::string tlsMessage =
        "Server Mode needs a complete TLS configuration for LAN listeners; mode was not changed";
    // Starts from client mode, so that both switches to a mode with a local listener are real
    // changes.
    const std::string client = configText(installation.port(), "client", "https://remote.test");
    const std::vector<Case> cases = {
        {configText(installation.port()), "mode-client",
         "Client Mode requires serverUrl in the private config/config.json"},
        {replaced(client, "\"host\": \"127.0.0.1\"", "\"host\": \"0.0.0.0\""), "mode-server", tlsMessage},
        {replaced(client, "\"certificate\": null", "\"certificate\": \"server.crt\""), "mode-client-server",
         tlsMessage},
    };
    for (const Case& c : cases) {
        installation.writeConfig(c.config);
        const RunResult run = installation.run({c.operation});
        EXPECT_EQ(run.exitCode, 1) << c.operation;
        EXPECT_EQ(run.err, kFailurePrefix + c.error + "\n") << c.operation;
        EXPECT_EQ(readFile(installation.configFile()), c.config) << c.operation;
    }
    EXPECT_TRUE(installation.programProcesses().empty());
}

TEST(ModeOperations, ConfigurationEditedWhileTheServerStopsIsNotOverwritten) {
    Installation installation;
    installation.writeConfig(configText(installation.port(), "client_server", "https://remote.test"));
    writeIdentity(installation, std::string(64, 'e'));
    // Holding server.lock makes the installation look as if its server were running, so that
    // mode-client sends the stop request.
    std::optional<LockFile> held = LockFile::tryAcquire(installation.root() / "server.lock");
    ASSERT_TRUE(held);
    // A trailing newline changes no setting, so the program has to compare the file's text and not
    // merely its parsed values.
    const std::string edited = readFile(installation.configFile()) + "\n";
    StandInServer standIn(
        [&](const HttpRequest& request) {
            if (request.path == kApiBase + "/owner/stop") {
                // The edit is written before the lock is released. In the other order the program
                // could see the server gone and save the mode before the file had changed.
                writeFile(installation.configFile(), edited);
                held.reset();  // the stand-in server has stopped
            }
            return reply(200, "{\"ok\":true,\"running\":true}");
        },
        installation.port());

    const RunResult run = installation.run({"mode-client"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, kFailurePrefix + "Configuration changed during mode selection; retry without overwriting it\n");
    EXPECT_EQ(readFile(installation.configFile()), edited);
    // After the stop request nothing more is sent to the local port.
    ASSERT_EQ(standIn.count(), 1u);
    EXPECT_EQ(standIn.requests().front().path, kApiBase + "/owner/stop");
}

TEST(ModeOperations, ClientModeStopsTheRunningServer) {
    REQUIRE_DASHBOARD_LIBRARY();
    StandInServer remote([](const HttpRequest&) { return reply(200, "{\"ok\":true}"); });
    Installation installation;
    installation.writeConfig(configText(installation.port(), "client_server", remote.origin()));
    ServiceProcess service(installation);

    const RunResult run = installation.run({"mode-client"}, 60s);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The local server is gone, so serverReachable can be true only because of the remote.
    EXPECT_EQ(run.out, modeReport(false, "client", true));
    const auto ended = service.waitForExit(10s);
    ASSERT_TRUE(ended) << "the server still runs";
    // An exit code of 0 shows that the server shut down in order and was not killed.
    EXPECT_EQ(ended->exitCode, 0) << ended->err;
    EXPECT_TRUE(lockIsFree(installation.root() / "server.lock"));
    EXPECT_NE(readFile(installation.configFile()).find("\"mode\": \"client\""), std::string::npos);
    // Guards back() against an empty list; the last request must be the probe of the remote.
    ASSERT_GE(remote.count(), 1u);
    EXPECT_EQ(remote.requests().back().path, kApiBase + "/localSession");
}

// The failure comes late: the mode is saved first, then the wait for the client worker runs out,
// and no backend is started.
TEST(ModeOperations, LiveClientWorkerFailsServerModeAfterItIsSaved) {
    Installation installation;
    std::filesystem::create_directories(installation.root() / "data" / "client-workers");
    std::filesystem::permissions(installation.root() / "data" / "client-workers", std::filesystem::perms::owner_all);
    // The test's own process id stands for the worker. It stays alive throughout the run, so the
    // program waits its full time.
    writeFile(installation.root() / "data" / "client-workers" / "worker.json",
              "{\"pid\":" + std::to_string(::getpid()) + "}");

    const auto began = Clock::now();
    const RunResult run = installation.run({"mode-server"}, 60s);
    // The lower bound shows that the program really waited for the worker; the 60 s limit on the
    // run leaves ample room above it.
    EXPECT_GE(Clock::now() - began, 15s);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, kFailurePrefix +
                           "Server Mode saved; a client is still shutting down. Check mode status before continuing\n");
    // The new mode stays in the file despite exit code 1, as the message says.
    EXPECT_NE(readFile(installation.configFile()).find("\"mode\": \"server\""), std::string::npos);
    EXPECT_TRUE(installation.programProcesses().empty());
}

}  // namespace
}  // namespace tarnwick::e2e
