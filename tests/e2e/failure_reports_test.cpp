// How the real program reports what a user must mend: a server that runs but
// does not answer, a started server that ended at once, a database or data
// root it may not write, settings it cannot use, and a configuration broken
// under a running server. Each case checks the exit status and the message.

#include "tests/e2e/e2e_support.h"

#include "tests/support/test_certificate.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

std::string notRunningStatus(bool running) {
    return std::string(
               "{\"clientServicesAllowed\":true,\"localBackendAllowed\":true,\"mode\":\"client_server\","
               "\"remote\":false,\"running\":") +
           (running ? "true" : "false") + "}\n";
}

// A listener of another program on the installation's port.
class PortTaker {
public:
    explicit PortTaker(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        taken_ =
            ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(socket_, 8) == 0;
    }
    ~PortTaker() { ::close(socket_); }
    PortTaker(const PortTaker&) = delete;
    PortTaker& operator=(const PortTaker&) = delete;
    bool taken() const { return taken_; }

private:
    int socket_;
    bool taken_ = false;
};

// A `service` of the installation started by hand, for servers the plain
// /health probe of ServiceProcess cannot reach (TLS); SIGKILL and reaped
// on destruction.
class BareService {
public:
    explicit BareService(const Installation& installation) {
        int out[2];
        int err[2];
        pid_ = installation.start({"service"}, out, err);
        out_ = out[0];
        err_ = err[0];
        const auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline && !portAccepts(installation.port())) {
            std::this_thread::sleep_for(20ms);
        }
    }
    ~BareService() {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGKILL);
        finishRun(pid_, out_, err_, 10s);
    }
    BareService(const BareService&) = delete;
    BareService& operator=(const BareService&) = delete;
    pid_t pid() const { return pid_; }
    bool running() const { return ::kill(pid_, 0) == 0 && processStatusField(pid_, "State").rfind("Z", 0) != 0; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// A server that holds its lock and its listener but does not answer is
// reported with its pid and the cause, by every operation, and never taken
// for a stopped one; a stop is not left waiting in a paused server's socket.
TEST(FailureReports, ServerThatRunsButDoesNotAnswerIsNamedNeverReportedStopped) {
    REQUIRE_DASHBOARD_LIBRARY();
    struct Case {
        const char* name;
        bool localhostCertificate;
        // Makes the running server unreachable; returns the expected cause
        // after "Tarnwick server (pid <pid>) ".
        std::function<std::string(Installation&, pid_t)> breakIt;
        std::function<void(Installation&, pid_t)> mendIt;
    };
    const auto origin = [](const Installation& i, const char* scheme) {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(i.port());
    };
    const Case cases[] = {
        {"paused", false,
         [&](Installation& i, pid_t pid) {
             ::kill(pid, SIGSTOP);
             return "did not answer owner/status at " + origin(i, "http") + ": ";
         },
         [](Installation&, pid_t pid) { ::kill(pid, SIGCONT); }},
        {"identity file moved away", false,
         [](Installation& i, pid_t) {
             std::filesystem::rename(i.root() / "data" / "owner.json", i.root() / "owner.json.saved");
             return "is running, but its identity file is missing (" + (i.root() / "data" / "owner.json").string() +
                    ")";
         },
         [](Installation& i, pid_t) {
             std::filesystem::rename(i.root() / "owner.json.saved", i.root() / "data" / "owner.json");
         }},
        {"certificate naming only localhost", true,
         [&](Installation& i, pid_t) { return "did not answer owner/status at " + origin(i, "https") + ": "; },
         [](Installation&, pid_t) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        if (c.localhostCertificate) {
            std::filesystem::create_directories(installation.root() / "certs");
            test::makeTestCertificate(installation.root() / "certs", "server", "DNS:localhost");
            installation.writeConfig(
                replaced(configText(installation.port()), "\"tls\": {\"certificate\": null, \"privateKey\": null}",
                         "\"tls\": {\"certificate\": \"certs/server.crt\", \"privateKey\": \"certs/server.key\"}"));
        }
        const BareService service(installation);
        ASSERT_TRUE(portAccepts(installation.port()));
        const std::string cause = c.breakIt(installation, service.pid());
        const std::string named = kFailurePrefix + "Tarnwick server (pid " + std::to_string(service.pid()) + ") ";

        const RunResult status = installation.run({"status"});
        EXPECT_EQ(status.exitCode, 0) << status.err;
        EXPECT_EQ(status.out, notRunningStatus(true));
        EXPECT_TRUE(status.err.starts_with(named + cause)) << status.err;
        EXPECT_EQ(std::count(status.err.begin(), status.err.end(), '\n'), 1) << status.err;

        for (const char* operation : {"stop", "start", "password-reset", "connect"}) {
            const RunResult run = installation.run({operation});
            EXPECT_EQ(run.exitCode, 1) << operation;
            EXPECT_EQ(run.out, "") << operation;
            EXPECT_TRUE(run.err.starts_with(named)) << operation << ": " << run.err;
            EXPECT_EQ(run.err.find("not finished stopping"), std::string::npos) << operation;
        }
        EXPECT_EQ(installation.programProcesses().size(), 1u) << "a second server was started";

        c.mendIt(installation, service.pid());
        if (!c.localhostCertificate) {
            // Nothing queued while it was unreachable stops it afterwards.
            std::this_thread::sleep_for(1500ms);
            EXPECT_TRUE(service.running());
            const RunResult stop = installation.run({"stop"});
            EXPECT_EQ(stop.out, "{\"stopped\":true}\n") << stop.err;
        }
    }
}

// A started server that ends at once is seen to end: the start fails with
// that server's own last line and the log's path, not after the readiness
// wait, and `service` itself names what failed.
TEST(FailureReports, StartedServerThatEndsIsReportedWithItsOwnLastLine) {
    REQUIRE_DASHBOARD_LIBRARY();
    struct Case {
        const char* name;
        std::function<void(Installation&)> setUp;
        std::function<std::string(const Installation&)> line;
    };
    std::optional<PortTaker> taker;
    const Case cases[] = {
        {"port taken by another listener",
         [&](Installation& i) {
             taker.emplace(i.port());
             ASSERT_TRUE(taker->taken());
         },
         [](const Installation& i) {
             return "server socket could not bind (127.0.0.1:" + std::to_string(i.port()) + ": Address already in use)";
         }},
        {"certificate file missing",
         [](Installation& i) {
             std::filesystem::create_directories(i.root() / "certs");
             test::makeTestCertificate(i.root() / "certs", "server");
             std::filesystem::remove(i.root() / "certs" / "server.crt");
             i.writeConfig(replaced(configText(i.port()), "\"tls\": {\"certificate\": null, \"privateKey\": null}",
                                    "\"tls\": {\"certificate\": \"certs/server.crt\", \"privateKey\": "
                                    "\"certs/server.key\"}"));
         },
         [](const Installation&) { return std::string("Invalid TLS certificate or key"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        taker.reset();
        Installation installation;
        c.setUp(installation);
        const std::string line = kFailurePrefix + c.line(installation);
        const std::string log = (installation.root() / "logs" / "server.log").string();
        for (const char* operation : {"start", "connect"}) {
            const RunResult run = installation.run({operation});
            EXPECT_EQ(run.exitCode, 1) << operation;
            EXPECT_EQ(run.out, "") << operation;
            EXPECT_EQ(run.err, kFailurePrefix + "Native server did not become ready; see its private server log: " +
                                   line + " (" + log + ")\n")
                << operation;
        }
        const RunResult service = installation.run({"service"});
        EXPECT_EQ(service.exitCode, 1);
        EXPECT_EQ(service.err, line + "\n");
        EXPECT_TRUE(installation.waitUntilNoProgramRuns(10s));
    }
}

// A database the running user may not write is refused when the store
// opens, naming the file, so that nothing answers with a store that fails
// every write.
TEST(FailureReports, ReadOnlyDatabaseIsRefusedAtOpen) {
    REQUIRE_DASHBOARD_LIBRARY();
    if (!canRunAsAnotherUser()) GTEST_SKIP() << "needs root to run the program as nobody";
    Installation installation;
    installation.runAs(kNobody, kNoGroup);
    const RunResult first = installation.run({"start"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(installation.run({"stop"}).exitCode, 0);
    ASSERT_TRUE(installation.waitUntilNoProgramRuns(10s));
    const std::filesystem::path database = installation.root() / "data" / "tarnwick.sqlite";
    ASSERT_EQ(::chmod(database.c_str(), 0400), 0);

    const std::string refusal = kFailurePrefix + "Local database is read-only (" + database.string() + ")";
    const RunResult service = installation.run({"service"});
    EXPECT_EQ(service.exitCode, 1);
    EXPECT_EQ(service.err, refusal + "\n");
    const RunResult start = installation.run({"start"});
    EXPECT_EQ(start.exitCode, 1);
    EXPECT_EQ(start.err, kFailurePrefix + "Native server did not become ready; see its private server log: " + refusal +
                             " (" + (installation.root() / "logs" / "server.log").string() + ")\n");
    EXPECT_TRUE(installation.waitUntilNoProgramRuns(10s));
}

// Settings that are there but cannot be used are refused, never replaced
// by the defaults; the lenient readings stay, each with a warning.
TEST(FailureReports, UnusableSettingsAreRefusedAndLenientReadingsWarned) {
    struct Case {
        const char* from;
        const char* to;
        int exitCode;
        std::string err;
    };
    Installation installation;
    const std::string listenerDefault =
        "\"listener\": {\"host\": \"127.0.0.1\", \"port\": " + std::to_string(installation.port()) + "}";
    const std::string storageDefault = "\"storage\": {\"maximumMiB\": 1024, \"retentionDays\": 90}";
    const std::string tlsDefault = "\"tls\": {\"certificate\": null, \"privateKey\": null}";
    const Case cases[] = {
        {"listener", "\"listener\": \"127.0.0.1:31860\"", 1, "listener is invalid in config/config.json"},
        {"port", "\"listener\": {\"port\": \"abc\"}", 1, "Invalid listener port"},
        {"port", "\"listener\": {\"port\": true}", 1, "Invalid listener port"},
        {"tls", "\"tls\": \"certs/server.crt\"", 1, "tls is invalid in config/config.json"},
        {"storage", "\"storage\": 1024", 1, "Invalid storage bounds"},
        {"storage", "\"storage\": {\"maximumMiB\": \"1 GiB\"}", 1, "Invalid storage bounds"},
        {"storage", "\"storage\": {\"retentionDays\": [90]}", 1, "Invalid storage bounds"},
        {"port", "\"listener\": {\"port\": -1}", 0,
         "warning: listener.port in config/config.json is negative and counts as absent"},
        {"storage", "\"storage\": {\"maximumMiB\": 2048.5}", 0,
         "warning: storage.maximumMiB in config/config.json is not a whole number and is read as 2048"},
        {"storage", "\"storage\": {\"retentionDays\": \"30\"}", 0,
         "warning: storage.retentionDays in config/config.json is a string and is read as 30"},
        {"storage", "\"storage\": {\"maximumMiB\": null, \"retentionDays\": null}", 0, ""},
    };
    const std::string base = configText(installation.port());
    for (const Case& c : cases) {
        const std::string from = std::string(c.from) == "listener" || std::string(c.from) == "port" ? listenerDefault
                                 : std::string(c.from) == "tls"                                     ? tlsDefault
                                                                                                    : storageDefault;
        installation.writeConfig(replaced(base, from, c.to));
        const RunResult init = installation.run({"init"});
        EXPECT_EQ(init.exitCode, c.exitCode) << c.to;
        EXPECT_EQ(init.out, c.exitCode == 0 ? "{\"configured\":true}\n" : "") << c.to;
        EXPECT_EQ(init.err, c.err.empty() ? "" : kFailurePrefix + c.err + "\n") << c.to;
    }
}

// A configuration that breaks under a running server stops it with one line
// saying why and exit status 1, in the foreground and in the background; a
// switch to client mode stops it with exit status 0.
TEST(FailureReports, ConfigurationBrokenUnderARunningServiceStopsItWithItsReason) {
    REQUIRE_DASHBOARD_LIBRARY();
    const std::string stopped = kFailurePrefix + "Stopped: config/config.json can no longer be used: ";
    struct Case {
        const char* name;
        std::function<void(Installation&)> breakIt;
        std::function<std::string(const Installation&)> reason;
    };
    const Case cases[] = {
        {"not JSON", [](Installation& i) { i.writeConfig("{\n  \"product\": \"tarnwick\",\n}"); },
         [](const Installation& i) { return "JSON string is invalid at byte 27 (" + i.configFile().string() + ")"; }},
        {"readable by others", [](Installation& i) { ::chmod(i.configFile().c_str(), 0644); },
         [](const Installation& i) {
             return "Private file grants access to another principal (" + i.configFile().string() + ")";
         }},
        {"invalid mode", [](Installation& i) { i.writeConfig(configText(i.port(), "Server")); },
         [](const Installation&) { return std::string("mode must be client, server or client_server"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Installation installation;
            ServiceProcess service(installation);
            c.breakIt(installation);
            const std::optional<RunResult> result = service.waitForExit(20s);
            ASSERT_TRUE(result) << "still running";
            EXPECT_EQ(result->exitCode, 1);
            EXPECT_EQ(result->err, stopped + c.reason(installation) + "\n");
        }
        {
            Installation installation;
            const RunResult start = installation.run({"start"});
            ASSERT_EQ(start.exitCode, 0) << start.err;
            c.breakIt(installation);
            EXPECT_TRUE(installation.waitUntilNoProgramRuns(20s));
            const std::string log = readFile(installation.root() / "logs" / "server.log");
            EXPECT_TRUE(log.ends_with(stopped + c.reason(installation) + "\n")) << log;
        }
    }

    Installation installation;
    ServiceProcess service(installation);
    installation.writeConfig(configText(installation.port(), "client", "https://127.0.0.1:9"));
    const std::optional<RunResult> result = service.waitForExit(20s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 0);
    EXPECT_EQ(result->err, kFailurePrefix + "stopping: config/config.json now selects client mode\n");
}

// A data root on a read-only file system is said to be one.
TEST(FailureReports, ReadOnlyDataRootIsReportedAsSuch) {
    REQUIRE_DASHBOARD_LIBRARY();
    if (!canMountReadOnly()) GTEST_SKIP() << "cannot make a read-only mount here";
    Installation installation;
    ASSERT_EQ(installation.run({"init"}).exitCode, 0);
    installation.setReadOnlyRoot(true);
    const std::string refusal =
        kFailurePrefix + "Data root is on a read-only file system (" + installation.root().string() + ")\n";
    for (const char* operation : {"service", "start", "await-stop"}) {
        // Not "already running", and not the lock wait's time-out either.
        const RunResult run = installation.run({operation});
        EXPECT_EQ(run.exitCode, 1) << operation;
        EXPECT_EQ(run.err, refusal) << operation;
    }
    const RunResult status = installation.run({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(status.out, notRunningStatus(false));
}

// A switch to client mode whose server does not answer says that the mode
// was saved and that nothing local runs.
TEST(FailureReports, FailedSwitchToClientModeSaysTheModeWasSaved) {
    Installation installation;
    installation.writeConfig(configText(installation.port(), "client_server", "https://127.0.0.1:9"));
    const RunResult run = installation.run({"mode-client"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, kFailurePrefix +
                           "Client Mode saved; the configured server is unavailable or denied access; no local "
                           "fallback\n");
    EXPECT_NE(readFile(installation.configFile()).find("\"mode\": \"client\""), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::e2e
