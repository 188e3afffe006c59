// The real server under connections that never finish a request: silent
// ones, ones that trickle a header byte a second, TCP connections to a TLS
// listener that never start a handshake, and more clients than the reader
// holds. Meanwhile /health, an owner call, `status` and `stop` must work.
// Each attack is bounded in connections and time and stops by itself.

#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_client.h"
#include "tests/support/test_certificate.h"
#include "tests/support/tls_test_client.h"

namespace tarnwick::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// What one kind of attacking connection sends: `opening` at once, then one
// byte of `trickle` (repeated) every second, never completing a request.
struct Script {
    std::string opening;
    std::string trickle;
};

// Keeps `count` connections of each script open to 127.0.0.1:port from one
// thread, opening a new one for each the server closes, until stopped or
// `limit` has passed.
class Attack {
public:
    Attack(std::uint16_t port, std::vector<std::pair<int, Script>> kinds, std::chrono::seconds limit)
        : port_(port), end_(Clock::now() + limit) {
        for (auto& [count, script] : kinds) {
            scripts_.push_back(std::move(script));
            for (int i = 0; i < count; ++i) slots_.push_back(Slot{-1, scripts_.size() - 1, false, 0, {}});
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Attack() { stop(); }
    Attack(const Attack&) = delete;
    Attack& operator=(const Attack&) = delete;

    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (Slot& slot : slots_) {
            if (slot.fd >= 0) ::close(slot.fd);
            slot.fd = -1;
        }
    }
    // Connections open and past their opening bytes, and connections the
    // server has closed so far.
    int established() const { return established_.load(); }
    long closedByServer() const { return closedByServer_.load(); }

    // Waits until at least `count` connections are established, or until the
    // server has closed at least `count` of them (it is past its cap and
    // making room).
    bool waitForEstablished(int count, std::chrono::seconds limit) const {
        return waitUntil([&] { return established() >= count; }, limit);
    }
    bool waitForServerCloses(long count, std::chrono::seconds limit) const {
        return waitUntil([&] { return closedByServer() >= count; }, limit);
    }

private:
    template <typename Condition>
    static bool waitUntil(Condition done, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    struct Slot {
        int fd;
        std::size_t script;
        bool opened;  // connected and opening sent
        std::size_t trickled;
        Clock::time_point nextByte;
    };

    void open(Slot& slot) {
        slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (slot.fd < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(slot.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        slot.opened = false;
        slot.trickled = 0;
    }

    void close(Slot& slot) {
        ::close(slot.fd);
        slot.fd = -1;
        if (slot.opened) --established_;
        slot.opened = false;
    }

    void step(Slot& slot, Clock::time_point now) {
        if (slot.fd < 0) {
            open(slot);
            return;
        }
        const Script& script = scripts_[slot.script];
        if (!slot.opened) {
            pollfd entry{slot.fd, POLLOUT, 0};
            if (::poll(&entry, 1, 0) <= 0) return;  // still connecting
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0 ||
                (!script.opening.empty() && ::send(slot.fd, script.opening.data(), script.opening.size(),
                                                   MSG_NOSIGNAL) != static_cast<ssize_t>(script.opening.size()))) {
                close(slot);
                return;
            }
            slot.opened = true;
            slot.nextByte = now + 1s;
            ++established_;
            return;
        }
        char reply[512];
        const ssize_t got = ::recv(slot.fd, reply, sizeof reply, MSG_DONTWAIT);
        if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            ++closedByServer_;  // a refusal, a close or a reset: open another
            close(slot);
            return;
        }
        if (!script.trickle.empty() && now >= slot.nextByte) {
            const char byte = script.trickle[slot.trickled++ % script.trickle.size()];
            if (::send(slot.fd, &byte, 1, MSG_NOSIGNAL) != 1) close(slot);
            slot.nextByte = now + 1s;
        }
    }

    void run() {
        while (!stop_ && Clock::now() < end_) {
            const auto now = Clock::now();
            for (Slot& slot : slots_) step(slot, now);
            std::this_thread::sleep_for(20ms);
        }
    }

    std::uint16_t port_;
    Clock::time_point end_;
    std::vector<Script> scripts_;
    std::vector<Slot> slots_;
    std::atomic<bool> stop_{false};
    std::atomic<int> established_{0};
    std::atomic<long> closedByServer_{0};
    std::thread thread_;
};

const Script kIdle{"", ""};
const Script kTrickler{"GET /health HTTP/1.1\r\n", "X-Slow: " + std::string(64, 's')};
// The start of a TLS record, then one more byte a second.
const Script kTlsTrickler{std::string("\x16\x03\x01\x02\x00", 5), std::string(1, '\x01')};

std::string meRequest(const std::string& owner) {
    return "GET " + kApiBase + "/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + owner + "\r\n\r\n";
}

// The soft and hard "Max open files" of a process, as /proc shows them.
std::string openFileLimits(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream fields(line.substr(14));
            std::string soft, hard;
            fields >> soft >> hard;
            return soft + " " + hard;
        }
    }
    return "";
}

// Makes sure this test process may open `count` more descriptors.
bool allowDescriptors(rlim_t count) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= count) return true;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, count);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= count;
}

TEST(Attack, IdleAndTricklingConnectionsLeaveHealthTheOwnerStatusAndStopWorking) {
    REQUIRE_DASHBOARD_LIBRARY();
    ASSERT_TRUE(allowDescriptors(2048));
    Installation installation;
    ServiceProcess service(installation);
    const std::string owner = ownerTokenOf(installation);
    Attack attack(installation.port(), {{200, kIdle}, {200, kTrickler}}, 120s);
    ASSERT_TRUE(attack.waitForEstablished(390, 30s)) << attack.established();

    for (int round = 0; round < 3; ++round) {
        std::this_thread::sleep_for(2s);
        EXPECT_GE(attack.established(), 380) << "round " << round;
        EXPECT_EQ(statusOf(httpGet(installation.port(), "/health").value_or("")), 200) << "round " << round;
        const auto me = httpExchange(installation.port(), meRequest(owner));
        EXPECT_EQ(statusOf(me.value_or("")), 200) << "round " << round;
    }
    const RunResult status = installation.run({"status"}, 30s);
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find("\"running\":true"), std::string::npos) << status.out;
    std::cout << "attack: " << attack.established() << " slow or idle connections open, " << attack.closedByServer()
              << " closed by the server so far\n";

    const RunResult stop = installation.run({"stop"}, 30s);
    EXPECT_EQ(stop.out, "{\"stopped\":true}\n") << stop.err;
    const auto ended = service.waitForExit(15s);
    ASSERT_TRUE(ended) << "the service did not end after stop";
    EXPECT_EQ(ended->exitCode, 0) << ended->err;
}

TEST(Attack, TlsListenerServesBesideConnectionsThatNeverStartAHandshake) {
    REQUIRE_DASHBOARD_LIBRARY();
    ASSERT_TRUE(allowDescriptors(2048));
    Installation installation;
    std::filesystem::create_directories(installation.root() / "certs");
    test::makeTestCertificate(installation.root() / "certs", "server");
    installation.writeConfig(
        replaced(configText(installation.port()), "\"tls\": {\"certificate\": null, \"privateKey\": null}",
                 "\"tls\": {\"certificate\": \"certs/server.crt\", \"privateKey\": \"certs/server.key\"}"));
    ASSERT_EQ(installation.run({"start"}, 60s).exitCode, 0);
    const std::string owner = ownerTokenOf(installation);
    {
        Attack attack(installation.port(), {{200, kIdle}, {200, kTlsTrickler}}, 120s);
        ASSERT_TRUE(attack.waitForEstablished(390, 30s)) << attack.established();
        for (int round = 0; round < 3; ++round) {
            std::this_thread::sleep_for(2s);
            EXPECT_GE(attack.established(), 380) << "round " << round;
            const std::string health =
                test::tlsExchange(installation.port(), 0, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            EXPECT_EQ(statusOf(health), 200) << "round " << round << ": " << health;
            EXPECT_EQ(statusOf(test::tlsExchange(installation.port(), 0, meRequest(owner))), 200) << "round " << round;
        }
        const RunResult status = installation.run({"status"}, 30s);
        EXPECT_EQ(status.exitCode, 0) << status.err;
        EXPECT_NE(status.out.find("\"running\":true"), std::string::npos) << status.out;
        const RunResult stop = installation.run({"stop"}, 30s);
        EXPECT_EQ(stop.out, "{\"stopped\":true}\n") << stop.err;
    }
    EXPECT_TRUE(installation.waitUntilNoProgramRuns(15s));
}

TEST(Attack, ClientsBeyondTheReaderCapLeaveTheServerServing) {
    REQUIRE_DASHBOARD_LIBRARY();
    ASSERT_TRUE(allowDescriptors(4096));
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const struct {
        const char* why;
        DescriptorLimit limit;
        bool raisedToHard;
    } cases[] = {
        {"inherited limits", {}, false},
        {"soft limit 1024", {1024, static_cast<std::uint64_t>(own.rlim_max)}, true},
        {"soft and hard limit 1024", {1024, 1024}, true},
    };
    for (const auto& c : cases) {
        Installation installation;
        installation.setDescriptorLimit(c.limit);
        ServiceProcess service(installation);
        if (c.raisedToHard) {
            const std::string limits = openFileLimits(service.pid());
            const std::string hard = limits.substr(limits.find(' ') + 1);
            EXPECT_EQ(limits, hard + " " + hard) << c.why << ": the soft limit is raised to the hard one";
        }
        Attack attack(installation.port(), {{1000, kTrickler}, {1000, kIdle}}, 60s);
        // With 2,000 clients the server is over its cap (at most 1,024, less
        // with a low descriptor limit) once it starts closing the oldest.
        ASSERT_TRUE(attack.waitForServerCloses(100, 30s)) << c.why << ": " << attack.established();
        int answered = 0;
        for (int probe = 0; probe < 5; ++probe) {
            std::this_thread::sleep_for(500ms);
            answered += statusOf(httpGet(installation.port(), "/health").value_or("")) == 200 ? 1 : 0;
        }
        EXPECT_EQ(answered, 5) << c.why;
        EXPECT_GT(attack.closedByServer(), 0) << c.why << ": connections over the cap make room";
        attack.stop();
        EXPECT_TRUE(service.running()) << c.why;
        EXPECT_EQ(statusOf(httpGet(installation.port(), "/health").value_or("")), 200) << c.why;
        std::cout << "over the cap (" << c.why << "): " << answered << " of 5 probes answered, "
                  << attack.closedByServer() << " attacking connections closed by the server\n";
    }
}

}  // namespace
}  // namespace tarnwick::e2e
