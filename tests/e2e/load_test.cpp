// Load against the real server: 64 concurrent clients for 20 seconds on
// "/health", "me" and "contextIngest" together, every request answered,
// none refused while the clients stay within the queue, and no growth of the
// resident set beyond warm-up; then clients that trickle one byte a second,
// which the read deadline cuts off while everyone else is served meanwhile.

#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/core/json_parser.h"
#include "server/core/json_value.h"
#include "server/core/local_config.h"
#include "tests/support/loopback_client.h"

namespace tarnwick::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 64;  // the server's queue holds 64 waiting connections
constexpr auto kLoadTime = 20s;
constexpr auto kWarmUpTime = 3s;

// The resident set of a process in KiB (VmRSS), 0 when unknown.
long residentKiB(pid_t pid) {
    const std::string value = processStatusField(pid, "VmRSS");  // "<n> kB"
    return value.empty() ? 0 : std::stol(value);
}

struct Tally {
    std::atomic<long> answered[3] = {};  // by kind: health, me, contextIngest
    std::atomic<long> refused{0};        // closed without a byte
    std::atomic<long> failed{0};         // a partial reply, a 5xx, or none in time
};

// Runs `kClients` clients until `end`, each sending one request at a time,
// the three kinds in turn.
void runLoad(const Installation& installation, const ApiCredentials& credentials, Clock::time_point end, Tally& tally) {
    const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string me = "GET " + kApiBase + "/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                           credentials.owner + "\r\n\r\n";
    const std::string ingestHeaders = credentials.clientHeaders();
    std::vector<std::thread> clients;
    std::atomic<long> sequence{0};
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] {
            for (int turn = client; Clock::now() < end; ++turn) {
                const int kind = turn % 3;
                std::string request = kind == 0 ? health : me;
                if (kind == 2) {
                    const std::string scan = std::to_string(sequence.fetch_add(1));
                    request = apiPost("contextIngest", ingestHeaders,
                                      "{\"projectId\":\"" + credentials.projectId + "\",\"scanId\":\"scan-" + scan +
                                          "\",\"files\":[{\"path\":\"src/file" + std::to_string(turn % 16) +
                                          ".cpp\",\"sourceHash\":\"" + scan + "\",\"tokenCount\":12}]}");
                }
                const std::string raw = test::exchange(installation.port(), request, 30s);
                const int status = statusOf(raw);
                const bool complete = status != 0 && raw.find("\r\n\r\n") != std::string::npos;
                if (raw.empty()) {
                    ++tally.refused;
                } else if (!complete || status >= 500) {
                    ++tally.failed;
                } else {
                    ++tally.answered[kind];
                }
            }
        });
    }
    for (std::thread& client : clients) client.join();
}

// Makes the database larger than the store's page cache (4 MiB), so that
// the cache is full before the resident set is first measured: its filling
// is no leak.
void growPastThePageCache(const Installation& installation, const ApiCredentials& credentials) {
    const std::string summary(1024, 's');
    for (int batch = 0; batch < 24; ++batch) {
        std::string files;
        for (int file = 0; file < 250; ++file) {
            files += std::string(files.empty() ? "" : ",") + "{\"path\":\"fill/" + std::to_string(batch) + "/" +
                     std::to_string(file) + ".cpp\",\"summary\":\"" + summary + "\"}";
        }
        const auto reply =
            httpExchange(installation.port(),
                         apiPost("contextIngest", credentials.clientHeaders(),
                                 "{\"projectId\":\"" + credentials.projectId + "\",\"files\":[" + files + "]}"),
                         60s);
        if (!reply || statusOf(*reply) != 200) throw std::runtime_error("could not grow the database");
    }
}

TEST(Load, SixtyFourClientsAreAllAnsweredWithoutGrowth) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;
    ServiceProcess service(installation);
    const ApiCredentials credentials = makeApiCredentials(installation);
    growPastThePageCache(installation, credentials);

    Tally warmUp;
    runLoad(installation, credentials, Clock::now() + kWarmUpTime, warmUp);
    std::this_thread::sleep_for(1s);
    const long warmResident = residentKiB(service.pid());

    Tally load;
    const auto started = Clock::now();
    runLoad(installation, credentials, started + kLoadTime, load);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::this_thread::sleep_for(2s);
    const long afterResident = residentKiB(service.pid());

    const long served = load.answered[0] + load.answered[1] + load.answered[2];
    std::cout << "load: " << kClients << " clients for " << seconds << " s: " << served << " requests served ("
              << load.answered[0] << " /health, " << load.answered[1] << " me, " << load.answered[2]
              << " contextIngest; " << static_cast<long>(served / seconds) << " a second), " << load.refused
              << " refused, " << load.failed << " failed; resident set " << warmResident << " KiB after warm-up, "
              << afterResident << " KiB after the run and a pause ("
              << (warmResident > 0 ? 100.0 * (afterResident - warmResident) / warmResident : 0.0) << "%)\n";
    EXPECT_EQ(load.failed.load(), 0);
    // No more clients than the queue holds: nothing may be refused.
    EXPECT_EQ(load.refused.load(), 0);
    EXPECT_GT(load.answered[2].load(), 0);
    ASSERT_GT(warmResident, 0);
    EXPECT_LE(afterResident, warmResident + warmResident / 5) << "the resident set grew by more than 20%";
    EXPECT_TRUE(service.running());
}

TEST(Load, TricklingClientsAreCutOffAtTheReadDeadline) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;
    ServiceProcess service(installation);
    constexpr int kTricklers = 8;  // twice the server's four workers
    const auto deadline = std::chrono::milliseconds(server::kRequestReadDeadlineMs);

    std::vector<std::thread> tricklers;
    std::atomic<int> cutOff{0};
    const auto started = Clock::now();
    for (int i = 0; i < kTricklers; ++i) {
        tricklers.emplace_back([&] {
            test::LoopbackClient client(installation.port(), 5s, std::nothrow);
            const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 's');
            for (const char byte : head) {
                if (!client.trySend(std::string(1, byte))) break;
                char reply[64];
                const ssize_t got = ::recv(client.fd(), reply, sizeof reply, MSG_DONTWAIT);
                if (got > 0) {
                    if (std::string(reply, static_cast<std::size_t>(got)).rfind("HTTP/1.1 400 ", 0) == 0) ++cutOff;
                    break;
                }
                std::this_thread::sleep_for(1s);
            }
        });
    }
    // Everyone else is served at once: the tricklers hold no worker.
    std::this_thread::sleep_for(500ms);
    const auto health = httpExchange(installation.port(), "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 30s);
    const auto served = Clock::now() - started;
    for (std::thread& trickler : tricklers) trickler.join();
    const auto tricklersEnded = Clock::now() - started;
    ASSERT_TRUE(health);
    EXPECT_EQ(statusOf(*health), 200);
    EXPECT_LT(served, deadline);
    EXPECT_GE(tricklersEnded, deadline);
    EXPECT_EQ(cutOff.load(), kTricklers) << "every trickler gets the 400 refusal at the deadline";
    std::cout << "trickling: " << kTricklers << " clients sending one byte a second; " << cutOff
              << " cut off with 400 at the " << deadline.count() / 1000
              << " s read deadline; another client served after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(served).count() << " ms\n";
    // And once they are gone, the server answers at once.
    EXPECT_EQ(statusOf(httpGet(installation.port(), "/health").value_or("")), 200);
}

}  // namespace
}  // namespace tarnwick::e2e
