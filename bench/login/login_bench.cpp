// Dashboard sign-in cost against bare scrypt, and what a sign-in does to the
// latency of other API requests.
//
// The real request front, router and password handler serve on a loopback
// port from a temporary data root (4 workers, as in production). Measured in
// the same run:
//   - the median of `dashboard/password/login` over HTTP (right password),
//   - the median of EVP_PBE_scrypt with the same parameters, called directly;
//     their ratio shows what the HTTP, routing, throttle and session work add
//     (target: within 1.1 times);
//   - the latency of `me` (owner bearer) on its own and while another client
//     signs in back to back, median and p99. A sign-in holds the store mutex
//     through its scrypt, so `me` waits for it; the figures show how long.
//   - the rate of `me` from 16 clients at once (one request per connection)
//     with an API key as bearer and with the owner token, in alternating
//     rounds; target: the key's rate at least 0.8 times the owner's.
//
// Usage: bench_login [scratch folder]   (default: the system temp folder)

#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/verdict.h"
#include "server/api/api_router.h"
#include "server/api/dashboard_password_routes.h"
#include "server/api/request_front.h"
#include "server/core/digest.h"
#include "server/core/json_value.h"
#include "server/core/local_config.h"
#include "server/http/http_server.h"
#include "server/store/record_store.h"
#include "tests/support/loopback_client.h"

namespace fs = std::filesystem;
using namespace tarnwick::server;

namespace {

constexpr int kLogins = 30;             // timed sign-ins over HTTP, each beside one bare scrypt call
constexpr int kLoneMeCalls = 2000;      // `me` calls with nothing else running
constexpr int kBusyLogins = 20;         // sign-ins running beside the busy `me` calls
constexpr double kTargetRatio = 1.1;    // login median / scrypt median
constexpr int kRateClients = 16;        // parallel `me` callers of the rate rounds
constexpr int kRateRounds = 3;          // rounds per credential, alternating
constexpr double kRateSeconds = 2.0;    // length of one round
constexpr double kKeyRateTarget = 0.8;  // key rate / owner rate
constexpr int kRouterCalls = 20000;     // `me` calls straight into the router, per credential
constexpr const char* kPassword = "benchmark password";

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t index =
        std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())));
    return values[index];
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// One request on its own connection (the tests' loopback client); returns
// the status, 0 when no reply came.
int roundTrip(std::uint16_t port, const std::string& bytes) {
    try {
        return tarnwick::test::splitReply(tarnwick::test::exchange(port, bytes)).status;
    } catch (const std::runtime_error&) {
        return 0;
    }
}

struct Target {
    std::uint16_t port = 0;
    std::string host;
    std::string ownerToken;

    std::string request(const std::string& method, const std::string& route, const std::string& headers,
                        const std::string& body) const {
        return method + " " + std::string(kApiBasePath) + "/" + route + " HTTP/1.1\r\nHost: " + host +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
    }
    std::string passwordCall(const std::string& name, bool asOwner) const {
        const std::string headers = "Origin: http://" + host + "\r\nContent-Type: application/json\r\n" +
                                    (asOwner ? "Authorization: Bearer " + ownerToken + "\r\n" : "");
        return request("POST", "dashboard/password/" + name, headers,
                       std::string(R"({"password":")") + kPassword + "\"}");
    }
    std::string meCall() const { return meCallWith(ownerToken); }
    std::string meCallWith(const std::string& credential) const {
        return request("GET", "me", "Authorization: Bearer " + credential + "\r\n", "");
    }
};

void expectStatus(int status, const char* what) {
    if (status != 200) throw std::runtime_error(std::string(what) + " answered " + std::to_string(status));
}

std::vector<double> timedMeCalls(const Target& target, int count) {
    const std::string call = target.meCall();
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        expectStatus(roundTrip(target.port, call), "me");
        times.push_back(millisSince(start));
    }
    return times;
}

struct Rate {
    double perSecond = 0;
    double medianMillis = 0;
};

// `me` with `call` from kRateClients threads for kRateSeconds.
Rate meRate(const Target& target, const std::string& call) {
    std::vector<std::vector<double>> times(kRateClients);
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kRateSeconds));
    std::vector<std::thread> clients;
    for (int c = 0; c < kRateClients; ++c) {
        clients.emplace_back([&, c] {
            while (Clock::now() < until) {
                const auto begin = Clock::now();
                if (roundTrip(target.port, call) != 200) ++failures;
                times[static_cast<std::size_t>(c)].push_back(millisSince(begin));
            }
        });
    }
    for (std::thread& client : clients) client.join();
    const double seconds = millisSince(start) / 1000.0;
    if (failures != 0) throw std::runtime_error(std::to_string(failures.load()) + " me calls failed");
    std::vector<double> all;
    for (const auto& list : times) all.insert(all.end(), list.begin(), list.end());
    return Rate{static_cast<double>(all.size()) / seconds, median(all)};
}

double bareScryptMillis() {
    const std::string salt = randomToken32();
    std::array<unsigned char, kVerifierBytes> key{};
    const auto start = Clock::now();
    if (EVP_PBE_scrypt(kPassword, std::char_traits<char>::length(kPassword),
                       reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), kScryptN, kScryptR, kScryptP,
                       kScryptMaxMemoryBytes, key.data(), key.size()) != 1) {
        throw std::runtime_error("scrypt failed");
    }
    return millisSince(start);
}

int run(const fs::path& scratch) {
    LocalConfig config;
    config.dataRoot = scratch;
    config.databasePath = scratch / "data" / "tarnwick.sqlite";
    config.server.listenHost = "127.0.0.1";
    config.server.port = 0;
    config.server.workerCount = 4;
    config.server.backlog = 64;
    LocalConfig storeConfig = config;
    RecordStore store(std::move(storeConfig));

    HttpServer server(config.server, LocalHandlerContext{&config, nullptr, &store});
    std::atomic<bool> stop{false};
    std::thread serving([&] { server.run(stop); });
    struct Stopper {
        std::atomic<bool>& flag;
        std::thread& thread;
        ~Stopper() {
            flag = true;
            thread.join();
        }
    } stopper{stop, serving};
    for (int i = 0; i < 1000 && server.listeningPort() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (server.listeningPort() == 0) throw std::runtime_error("server did not start");

    Target target;
    target.port = server.listeningPort();
    target.host = "127.0.0.1:" + std::to_string(target.port);
    target.ownerToken = store.ownerToken(StoreHold(store));

    expectStatus(roundTrip(target.port, target.passwordCall("setup", true)), "setup");
    const std::string login = target.passwordCall("login", false);
    expectStatus(roundTrip(target.port, login), "warm-up login");
    bareScryptMillis();

    // Interleaved, so that both sides see the same machine load.
    std::vector<double> logins;
    std::vector<double> scrypts;
    for (int i = 0; i < kLogins; ++i) {
        const auto start = Clock::now();
        expectStatus(roundTrip(target.port, login), "login");
        logins.push_back(millisSince(start));
        scrypts.push_back(bareScryptMillis());
    }

    const std::vector<double> lone = timedMeCalls(target, kLoneMeCalls);

    std::atomic<bool> signingIn{true};
    int failedSignIns = 0;
    std::thread signer([&] {
        for (int i = 0; i < kBusyLogins; ++i) {
            if (roundTrip(target.port, login) != 200) ++failedSignIns;
        }
        signingIn = false;
    });
    std::vector<double> busy;
    int failedMeCalls = 0;
    const std::string me = target.meCall();
    while (signingIn) {
        const auto start = Clock::now();
        if (roundTrip(target.port, me) != 200) ++failedMeCalls;
        busy.push_back(millisSince(start));
    }
    signer.join();
    if (failedSignIns != 0 || failedMeCalls != 0) {
        throw std::runtime_error("requests failed while signing in: " + std::to_string(failedSignIns) + " sign-ins, " +
                                 std::to_string(failedMeCalls) + " me calls");
    }

    const double loginMedian = median(logins);
    const double scryptMedian = median(scrypts);
    const double ratio = scryptMedian > 0 ? loginMedian / scryptMedian : 0.0;
    std::printf("login over HTTP:   median %.2f ms (%d sign-ins)\n", loginMedian, kLogins);
    std::printf("bare scrypt:       median %.2f ms (%d calls)\n", scryptMedian, kLogins);
    std::printf("ratio:             %.3f (target <= %.1f)%s\n", ratio, kTargetRatio,
                tarnwick::bench::missedMark(ratio <= kTargetRatio));
    std::printf("me alone:          median %.3f ms, p99 %.3f ms (%zu calls)\n", median(lone), percentile(lone, 0.99),
                lone.size());
    std::printf("me during logins:  median %.3f ms, p99 %.3f ms (%zu calls beside %d sign-ins)\n", median(busy),
                percentile(busy, 0.99), busy.size(), kBusyLogins);

    // A client's API key, stored as the key routes store one.
    const std::string keySecret = randomToken32();
    JsonObject user;
    user["id"] = JsonValue("bench-user");
    user["name"] = JsonValue("Bench");
    JsonObject key;
    key["id"] = JsonValue("bench-key");
    key["keyHash"] = JsonValue(sha256Hex(keySecret));
    key["userId"] = JsonValue("bench-user");
    key["status"] = JsonValue("active");
    {
        const StoreHold hold(store);
        store.putRecord("users", "", user, false);
        store.putRecord("apiKeys", "", key, false);
    }
    const std::string ownerMe = target.meCall();
    const std::string keyMe = target.meCallWith(keySecret);
    expectStatus(roundTrip(target.port, keyMe), "me with the API key");

    // The router's own work for `me` (what runs under the store mutex and so
    // bounds the rate of parallel callers), without the network.
    const auto routerMicros = [&](const std::string& credential) {
        HttpRequest request;
        request.method = "GET";
        request.headers["authorization"] = "Bearer " + credential;
        std::vector<double> times;
        for (int i = 0; i < kRouterCalls; ++i) {
            const auto start = Clock::now();
            const HttpResponse reply = handleApiRequest(store, "me", request, JsonValue(JsonObject{}));
            times.push_back(millisSince(start) * 1000.0);
            if (reply.status != 200) throw std::runtime_error("router me answered " + std::to_string(reply.status));
        }
        return median(times);
    };
    routerMicros(target.ownerToken);
    const double ownerRouter = routerMicros(target.ownerToken);
    const double keyRouter = routerMicros(keySecret);
    std::printf("me in the router:  owner token %.2f us, API key %.2f us (medians of %d calls)\n", ownerRouter,
                keyRouter, kRouterCalls);
    std::vector<double> ownerRates;
    std::vector<double> keyRates;
    std::vector<double> ownerMedians;
    std::vector<double> keyMedians;
    for (int round = 0; round < kRateRounds; ++round) {
        const Rate owner = meRate(target, ownerMe);
        const Rate client = meRate(target, keyMe);
        ownerRates.push_back(owner.perSecond);
        ownerMedians.push_back(owner.medianMillis);
        keyRates.push_back(client.perSecond);
        keyMedians.push_back(client.medianMillis);
        std::printf("me round %d:        owner token %.0f req/s (p50 %.3f ms), API key %.0f req/s (p50 %.3f ms)\n",
                    round + 1, owner.perSecond, owner.medianMillis, client.perSecond, client.medianMillis);
    }
    const double keyRatio = median(ownerRates) > 0 ? median(keyRates) / median(ownerRates) : 0.0;
    std::printf(
        "me, %d clients:    owner token %.0f req/s p50 %.3f ms, API key %.0f req/s p50 %.3f ms (medians of %d "
        "rounds)\n",
        kRateClients, median(ownerRates), median(ownerMedians), median(keyRates), median(keyMedians), kRateRounds);
    std::printf("key / owner rate:  %.3f (target >= %.1f)%s\n", keyRatio, kKeyRateTarget,
                tarnwick::bench::missedMark(keyRatio >= kKeyRateTarget));
    if (keyRatio < kKeyRateTarget || ratio > kTargetRatio) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [scratch folder]\n", argv[0]);
        return 2;
    }
    const fs::path base = argc == 2 ? fs::path(argv[1]) : fs::temp_directory_path();
    std::string pattern = (base / "tarnwick-bench-login-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "bench login: cannot create a scratch folder under %s\n", base.c_str());
        return 1;
    }
    const fs::path scratch = pattern;
    int status = 1;
    try {
        status = run(scratch);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench login: %s\n", error.what());
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return status;
}
