// The serving process: start, lock, signals, mode watchdog, library check,
// and robustness against clients that go away.

#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The lock file is tested while the process is still serving, so it must be taken here; the tests
// that end the process expect the same file to be free again.
TEST(Service, ServesHealthAndTheDashboardPage) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;
    ServiceProcess service(installation);

    const auto health = httpGet(installation.port(), "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(statusOf(*health), 200);
    EXPECT_EQ(bodyOf(*health), "{\"ok\":true,\"product\":\"tarnwick-local\",\"storage\":\"sqlite\"}");

    const auto page = httpGet(installation.port(), "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(statusOf(*page), 200);
    // Only the start of the content type is compared, so a charset suffix is accepted. On a
    // mismatch the first 400 characters of the reply are printed.
    EXPECT_TRUE(headerOf(*page, "content-type").starts_with("text/html")) << page->substr(0, 400);
    EXPECT_NE(bodyOf(*page).find("<"), std::string::npos);

    EXPECT_FALSE(lockIsFree(installation.root() / "server.lock"));
}

TEST(Service, StopSignalsEndItCleanly) {
    REQUIRE_DASHBOARD_LIBRARY();
    // The signal ends the process, so each pass needs its own installation and its own service.
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        Installation installation;
        ServiceProcess service(installation);
        // The clock is read before kill(), so the measured time covers delivery, shutdown and
        // exit. Waiting up to 10 seconds lets a slow stop be reported as too slow by the 1500 ms
        // limit instead of as a hang.
        const auto sent = Clock::now();
        ASSERT_EQ(::kill(service.pid(), signalNumber), 0);
        const auto result = service.waitForExit(10s);
        ASSERT_TRUE(result) << "still running after signal " << signalNumber;
        const auto took = Clock::now() - sent;
        EXPECT_EQ(result->exitCode, 0) << signalNumber << ": " << result->err;
        EXPECT_EQ(result->out, "");
        EXPECT_LT(took, 1500ms) << signalNumber;
        EXPECT_TRUE(lockIsFree(installation.root() / "server.lock"));
        // Checked after the exit has been collected; earlier, the listener could still be open
        // during an orderly stop.
        EXPECT_FALSE(portAccepts(installation.port()));
    }
}

TEST(Service, OwnerStopRouteEndsItCleanly) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;
    ServiceProcess service(installation);
    const std::string token = ownerTokenOf(installation);
    ASSERT_FALSE(token.empty()) << "owner.json names no token";

    const std::string route = "/g7c5f3b81d6e2/owner/stop";
    // This request is complete except for the Authorization header, so the 401 can only be about
    // the missing token. The process must also survive it, because the next request needs a
    // running service.
    const auto refused = httpExchange(installation.port(),
                                      "POST " + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(refused);
    EXPECT_EQ(statusOf(*refused), 401);
    EXPECT_TRUE(service.running());

    const auto stopped =
        httpExchange(installation.port(), "POST " + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                              token + "\r\nContent-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(statusOf(*stopped), 200);
    // The stop is answered before the process goes away: the whole 200 reply has arrived here, and
    // the exit is awaited afterwards.
    EXPECT_EQ(bodyOf(*stopped), "{\"ok\":true,\"running\":true}");
    const auto result = service.waitForExit(10s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 0) << result->err;
    EXPECT_EQ(result->out, "");
    EXPECT_TRUE(lockIsFree(installation.root() / "server.lock"));
}

TEST(Service, SecondServiceIsRefusedAndTheFirstKeepsAnswering) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;
    ServiceProcess service(installation);

    // Runs in the same installation, so it meets the lock the first process holds. It has to give
    // up by itself with exit code 1 and must not disturb the first one, which is asked for its
    // health next.
    const RunResult second = installation.run({"service"}, 30s);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "Tarnwick local server: Tarnwick server is already running or state is inaccessible\n");

    const auto health = httpGet(installation.port(), "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(statusOf(*health), 200);
    EXPECT_TRUE(service.running());
}

// A configuration that can be read but not parsed ends the service with exit code 1, while a
// missing one leaves it running. The two halves sit in separate blocks so that the first
// installation is gone before the second starts.
TEST(Service, InvalidConfigurationStopsItAndADeletedOneDoesNot) {
    REQUIRE_DASHBOARD_LIBRARY();
    {
        Installation installation;
        ServiceProcess service(installation);
        // Taken before the write, so the 2500 ms limit spans the write, the watchdog noticing the
        // change and the exit.
        const auto written = Clock::now();
        installation.writeConfig("{");
        const auto result = service.waitForExit(10s);
        ASSERT_TRUE(result) << "still running on an invalid configuration";
        EXPECT_LT(Clock::now() - written, 2500ms);
        EXPECT_EQ(result->exitCode, 1) << result->err;
        // The file holds the single byte "{", so the complaint about a string at byte 1 concerns
        // the member name that would have to follow the brace.
        EXPECT_EQ(result->err, kFailurePrefix +
                                   "Stopped: config/config.json can no longer be used: JSON string is "
                                   "invalid at byte 1 (" +
                                   installation.configFile().string() + ")\n");
        EXPECT_TRUE(lockIsFree(installation.root() / "server.lock"));
    }
    {
        Installation installation;
        ServiceProcess service(installation);
        std::filesystem::remove(installation.configFile());
        // Well past two checks of the watchdog.
        std::this_thread::sleep_for(2500ms);
        EXPECT_TRUE(service.running());
        const auto health = httpGet(installation.port(), "/health");
        ASSERT_TRUE(health);
        EXPECT_EQ(statusOf(*health), 200);
    }
}

TEST(Service, SwitchToClientModeStopsIt) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;
    ServiceProcess service(installation);
    // The new text is valid and merely names another mode, hence exit code 0, where the unparsable
    // file above gives 1.
    installation.writeConfig(configText(installation.port(), "client", "https://127.0.0.1:9"));
    const auto result = service.waitForExit(10s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 0) << result->err;
}

TEST(Service, ClientModeStartsNoBackend) {
    // Installed without the library and without the library requirement of the other tests: client
    // mode has to finish before it would need either the library or the lock file.
    Installation installation(/*withConfig=*/true, /*withLibrary=*/false);
    installation.writeConfig(configText(installation.port(), "client", "https://127.0.0.1:9"));
    const RunResult run = installation.run({"service"}, 30s);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "{\"mode\":\"client\",\"backendStarted\":false}\n");
    EXPECT_FALSE(std::filesystem::exists(installation.root() / "server.lock"));
}

TEST(Service, AlteredLibraryIsRefusedBeforeAnySocket) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;
    const std::filesystem::path library = installation.bin() / dashboardLibrary().filename();
    // One extra zero byte at the end normally leaves a shared library loadable, so the refusal has
    // to come from comparing the file, not from a failed load.
    writeFile(library, readFile(library) + std::string(1, '\0'), 0755);

    // Keep the port busy: a server that bound before checking the library
    // would fail with a bind error instead of the library error.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(installation.port());
    const bool holding =
        ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(holder, 1) == 0;

    const RunResult run = installation.run({"service"}, 30s);
    ::close(holder);
    // Asserted only after the socket is closed, because a failing ASSERT leaves the test at once
    // and would leak the descriptor. If the port had not been held, the run would say nothing
    // about the order of library check and bind.
    ASSERT_TRUE(holding);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Tarnwick local server: Dashboard library does not match this server release\n");
    // The holder is closed by now, so an accepted connection could only come from a server left
    // behind.
    EXPECT_FALSE(portAccepts(installation.port()));
    EXPECT_TRUE(lockIsFree(installation.root() / "server.lock"));
    // The store was opened before the library and closed again.
    EXPECT_TRUE(std::filesystem::exists(installation.root() / "data" / "owner.json"));
}

TEST(Service, ClientsResettingMidReplyLeaveItAnswering) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;
    ServiceProcess service(installation);

    // A reply bigger than the clients' tiny receive buffers, so the server is
    // still sending when the reset arrives: one of the fonts the page names.
    std::string path = "/";
    if (const auto page = httpGet(installation.port(), "/")) {
        const std::string body = bodyOf(*page);
        // Finds the first font name by its ending and walks back to the opening quote. If no font
        // is named, both positions are npos and the path stays "/".
        const std::size_t end = body.find(".woff2\"");
        const std::size_t start = end == std::string::npos ? end : body.rfind('"', end);
        if (start != std::string::npos) {
            // Cuts out the text between the quotes. In href="/a.woff2" the opening quote is at 5
            // and ".woff2" at 8, so the length is 8 + 6 - 5 - 1 = 8, which is "/a.woff2".
            path = body.substr(start + 1, end + 6 - start - 1);
        }
    }
    // One ordinary request first: with a wrong path the clients below would be resetting short
    // error replies and the test would lose its point.
    const auto asset = httpGet(installation.port(), path);
    ASSERT_TRUE(asset);
    ASSERT_EQ(statusOf(*asset), 200) << path;

    constexpr int kClients = 100;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int index = 0; index < kClients; ++index) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        // Set before connect(), so the small receive window already applies from the handshake on.
        const int smallBuffer = 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(installation.port());
        // A failed connect is not an error here; the requests after the loop decide. MSG_NOSIGNAL
        // keeps a connection that is already closed from ending the test process with SIGPIPE.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        }
        // Even-numbered clients wait for up to 64 bytes of the reply, odd-numbered ones reset
        // right after sending, so 50 resets of each kind are made.
        if (index % 2 == 0) {
            // Read a little of the reply first, so some resets land mid-reply.
            char buffer[64];
            // 200000 microseconds, or 200 ms: a silent server costs the 50 reading clients at most
            // about 10 seconds together.
            timeval wait{0, 200000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            (void)::recv(fd, buffer, sizeof buffer, 0);
        }
        // Linger zero: close() sends a reset instead of a graceful end.
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }

    // Writing to a reset connection raises SIGPIPE, which by default ends a process, so replies
    // after 100 resets show that the service outlived them.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto health = httpGet(installation.port(), "/health");
        ASSERT_TRUE(health) << "no reply after the resets, attempt " << attempt;
        EXPECT_EQ(statusOf(*health), 200);
    }
    const auto page = httpGet(installation.port(), "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(statusOf(*page), 200);
    EXPECT_TRUE(service.running());
}

}  // namespace
}  // namespace tarnwick::e2e
