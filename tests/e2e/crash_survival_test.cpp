// Crash survival: real processes killed with SIGKILL at random moments while
// they replace private state, then the state checked as the next run finds
// it. The random source is seeded from TARNWICK_CRASH_SEED when set, else at
// random; the seed is printed and named in every failure.

#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/core/json_parser.h"
#include "server/core/json_value.h"
#include "server/core/settings_patch.h"

namespace tarnwick::e2e {
namespace {

using server::JsonObject;
using server::JsonValue;

constexpr int kKills = 200;

std::uint64_t crashSeed() {
    if (const char* text = std::getenv("TARNWICK_CRASH_SEED"); text != nullptr && *text != '\0') {
        return std::strtoull(text, nullptr, 10);
    }
    return std::random_device{}();
}

// The names in `folder` that are temporaries of an atomic replacement.
std::vector<std::string> temporariesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".writing-") != std::string::npos) names.push_back(name);
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string rotateRequest(const std::string& token) {
    return "POST " + kApiBase + "/adminAccountApiKeyRotate HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
           token + "\r\nContent-Length: 2\r\n\r\n{}";
}

// Rotates the owner token again and again until told to stop, keeping every
// token a reply announced, in order.
class RotationClient {
public:
    RotationClient(std::uint16_t port, std::string token) : port_(port), token_(std::move(token)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~RotationClient() { stop(); }

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<std::string> answered() {
        std::lock_guard<std::mutex> hold(mutex_);
        return answered_;
    }

private:
    void loop() {
        while (!stopping_) {
            const auto reply = httpExchange(port_, rotateRequest(token_), 2s);
            if (!reply || statusOf(*reply) != 200) continue;
            const std::string fresh = server::stringMember(server::parseJson(bodyOf(*reply)), "apiKey");
            std::lock_guard<std::mutex> hold(mutex_);
            answered_.push_back(fresh);
            token_ = fresh;
        }
    }

    std::uint16_t port_;
    std::string token_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::string> answered_;
    std::thread thread_;
};

// A child replacing config/config.json through the settings patch (the mode
// operations) and a service replacing data/owner.json through the owner-token
// rotation route, each killed 200 times at a random moment. After each kill
// the file is private, parses, and is exactly the old or the new text, the
// next start of the server accepts the token the file holds, and the next
// successful write leaves no temporary behind.
TEST(CrashSurvival, PrivateFilesAreTheOldOrTheNewTextAfterEveryKill) {
    REQUIRE_DASHBOARD_LIBRARY();
    const std::uint64_t seed = crashSeed();
    std::cout << "crash survival seed: " << seed << " (TARNWICK_CRASH_SEED=" << seed << " repeats this run)\n";
    SCOPED_TRACE("TARNWICK_CRASH_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);

    Installation installation;
    const std::filesystem::path config = installation.configFile();
    const std::filesystem::path identity = installation.root() / "data" / "owner.json";
    std::optional<ServiceProcess> service;
    service.emplace(installation);

    const std::string firstIdentity = readFile(identity);
    const std::string firstToken = ownerTokenOf(installation);
    int configKills = 0;
    int configKilledMidRun = 0;
    int identityKills = 0;
    int rotationsAnswered = 0;
    int rotationsInFlightKept = 0;
    int temporariesLeftByKills = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        // The settings patch, killed at a random moment of a mode change.
        const std::string target = kill % 2 == 0 ? "server" : "client_server";
        const std::string operation = kill % 2 == 0 ? "mode-server" : "mode-client-server";
        const std::string before = readFile(config);
        JsonObject patch;
        patch["mode"] = JsonValue(target);
        const std::string after = server::applySettingsPatch(before, patch, {});
        int out[2];
        int err[2];
        const pid_t child = installation.start({operation}, out, err);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 25000)(random)));
        ::kill(child, SIGKILL);
        const RunResult killed = finishRun(child, out[0], err[0], 10s);
        ++configKills;
        if (killed.exitCode == 128 + SIGKILL) ++configKilledMidRun;
        if (!temporariesIn(config.parent_path()).empty()) ++temporariesLeftByKills;
        const std::string found = readFile(config);
        EXPECT_EQ(modeOf(config), 0600U);
        EXPECT_TRUE(found == before || found == after) << "torn configuration:\n" << found;
        EXPECT_NO_THROW((void)server::parseJson(found));
        if (killed.exitCode == 0) {
            EXPECT_EQ(found, after) << "a finished mode change must have written";
        }
        // The next successful write leaves no temporary behind.
        const RunResult next = installation.run({operation}, 30s);
        EXPECT_EQ(next.exitCode, 0) << next.err;
        EXPECT_EQ(readFile(config), after);
        EXPECT_EQ(temporariesIn(config.parent_path()), std::vector<std::string>{}) << joined(temporariesIn(config.parent_path()));
        ASSERT_TRUE(service->running()) << "the mode watchdog stopped the server";

        // The owner-token rotation, the service killed while rotations run.
        const std::string tokenBefore = ownerTokenOf(installation);
        RotationClient rotations(installation.port(), tokenBefore);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
        ::kill(service->pid(), SIGKILL);
        ASSERT_TRUE(service->waitForExit(10s));
        rotations.stop();
        ++identityKills;
        const std::vector<std::string> answered = rotations.answered();
        rotationsAnswered += static_cast<int>(answered.size());
        const std::string lastAnswered = answered.empty() ? tokenBefore : answered.back();
        if (!temporariesIn(identity.parent_path()).empty()) ++temporariesLeftByKills;
        const std::string text = readFile(identity);
        const std::string token = ownerTokenOf(installation);
        EXPECT_EQ(modeOf(identity), 0600U);
        EXPECT_EQ(text, replaced(firstIdentity, firstToken, token)) << "torn identity file:\n" << text;
        EXPECT_NO_THROW((void)server::parseJson(text));
        // The last answered token, or the one rotation the kill interrupted
        // after its file was written: never an older one.
        bool older = token == tokenBefore && !answered.empty();
        for (std::size_t i = 0; i + 1 < answered.size(); ++i) older = older || answered[i] == token;
        EXPECT_FALSE(older) << "the identity file went back to an older token";
        if (token != lastAnswered) ++rotationsInFlightKept;

        service.reset();
        service.emplace(installation);
        const auto status = httpExchange(installation.port(),
                                         "POST " + kApiBase + "/owner/status HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                         "Authorization: Bearer " + token + "\r\nContent-Length: 0\r\n\r\n");
        ASSERT_TRUE(status);
        EXPECT_EQ(statusOf(*status), 200) << "the restarted server refuses the token its file holds";
        const auto rotated = httpExchange(installation.port(), rotateRequest(token));
        ASSERT_TRUE(rotated);
        EXPECT_EQ(statusOf(*rotated), 200);
        EXPECT_EQ(temporariesIn(identity.parent_path()), std::vector<std::string>{})
            << joined(temporariesIn(identity.parent_path()));
        if (::testing::Test::HasFailure()) break;
    }
    std::cout << "crash survival: config/config.json survived " << configKills << " kills (" << configKilledMidRun
              << " mid-run), data/owner.json survived " << identityKills << " kills of the service ("
              << rotationsAnswered << " rotations answered, " << rotationsInFlightKept
              << " unanswered rotations found written); " << temporariesLeftByKills
              << " kills left a temporary, each removed by the next successful write\n";
}

}  // namespace
}  // namespace tarnwick::e2e
