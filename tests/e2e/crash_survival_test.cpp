// Crash survival: real processes killed with SIGKILL at random moments while
// they replace private state, then the state checked as the next run finds
// it. The random source is seeded from TARNWICK_CRASH_SEED when set, else at
// random; the seed is printed and named in every failure.

#include "tests/e2e/e2e_support.h"
#include "tests/support/loopback_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/core/json_value.h"
#include "server/core/settings_patch.h"

namespace tarnwick::e2e {
namespace {

using server::JsonObject;
using server::JsonValue;

constexpr int kKills = 200;

// The seed of one kill loop, printed so that a run can be repeated.
std::uint64_t crashSeed(std::string_view loop) {
    std::uint64_t seed = std::random_device{}();
    if (const char* text = std::getenv("TARNWICK_CRASH_SEED"); text != nullptr && *text != '\0') {
        seed = std::strtoull(text, nullptr, 10);
    }
    std::cout << loop << " kill loop seed: " << seed << " (TARNWICK_CRASH_SEED=" << seed << " repeats this run)\n";
    return seed;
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
    const std::uint64_t seed = crashSeed("private file");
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
        EXPECT_EQ(temporariesIn(config.parent_path()), std::vector<std::string>{})
            << joined(temporariesIn(config.parent_path()));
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
        const auto status = httpExchange(installation.port(), "POST " + kApiBase +
                                                                  "/owner/status HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                                  "Authorization: Bearer " +
                                                                  token + "\r\nContent-Length: 0\r\n\r\n");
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

constexpr int kIngestKills = 50;
constexpr int kIngestClients = 4;
constexpr int kFilesPerPacket = 8;
constexpr int kReceiptsPerBatch = 16;

// One ingest a client sent: what it must have written, and whether the
// server answered it 200.
struct SentIngest {
    std::string route;
    std::string digest;            // the ingestion row it claims
    std::vector<std::string> ids;  // its records, each of `kind`
    std::string kind;
    std::string memoryId;  // contextIngest: the memory record of its session
    bool answered = false;
    bool connected = false;  // the request reached a listening server
};

// A client sending context packets (files and session memory) and receipt
// batches by turns, each request new, until told to stop.
class IngestClient {
public:
    IngestClient(std::uint16_t port, const ApiCredentials& credentials, int client, int round)
        : port_(port), credentials_(credentials), name_("c" + std::to_string(client) + "r" + std::to_string(round)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~IngestClient() { stop(); }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    const std::vector<SentIngest>& sent() const { return sent_; }

private:
    void loop() {
        const std::string headers = credentials_.clientHeaders();
        for (int n = 0; !stopping_; ++n) {
            SentIngest ingest;
            const std::string prefix = name_ + "n" + std::to_string(n);
            std::string body = "{\"projectId\":\"" + credentials_.projectId + "\",";
            if (n % 2 == 0) {
                ingest.route = "contextIngest";
                ingest.kind = "context";
                const std::string session = prefix + "session";
                body += "\"files\":[";
                for (int file = 0; file < kFilesPerPacket; ++file) {
                    const std::string id = prefix + "f" + std::to_string(file);
                    ingest.ids.push_back(id);
                    body += std::string(file == 0 ? "" : ",") + "{\"id\":\"" + id + "\",\"path\":\"src/" + id +
                            ".cpp\",\"tokenCount\":" + std::to_string(file) + "}";
                }
                body += "],\"memories\":[{\"userId\":\"" + credentials_.apiKeyUser + "\",\"sessionKeyHash\":\"" +
                        session + "\",\"memoryFacts\":[\"" + prefix + " builds with ninja\"]}]}";
                ingest.memoryId = server::derivedId({credentials_.projectId, credentials_.apiKeyUser, session});
            } else {
                ingest.route = "receiptIngest";
                ingest.kind = "receipts";
                body += "\"receipts\":[";
                for (int receipt = 0; receipt < kReceiptsPerBatch; ++receipt) {
                    const std::string id = prefix + "r" + std::to_string(receipt);
                    ingest.ids.push_back(id);
                    body += std::string(receipt == 0 ? "" : ",") + "{\"id\":\"" + id + "\",\"action\":\"edit\"}";
                }
                body += "]}";
            }
            // The digest covers the sending user, as the server computes it.
            ingest.digest = server::sha256Hex(ingest.route + ":" + server::sha256Hex(credentials_.apiKeyUser) + ":" +
                                              server::serializeJson(server::parseJson(body)));
            const test::LoopbackClient connection(port_, 5s, std::nothrow);
            ingest.connected = connection.connected();
            if (ingest.connected && connection.trySend(apiPost(ingest.route, headers, body))) {
                ingest.answered = statusOf(connection.readAll()) == 200;
            }
            const bool connected = ingest.connected;
            sent_.push_back(std::move(ingest));
            if (!connected) std::this_thread::sleep_for(5ms);  // the server is gone: no busy loop
        }
    }

    std::uint16_t port_;
    const ApiCredentials& credentials_;
    std::string name_;
    std::atomic<bool> stopping_{false};
    std::vector<SentIngest> sent_;
    std::thread thread_;
};

// A read-only look at the database beside the running server.
class DatabaseLook {
public:
    explicit DatabaseLook(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open the database");
        }
        sqlite3_busy_timeout(db_, 5000);
    }
    ~DatabaseLook() { sqlite3_close(db_); }
    DatabaseLook(const DatabaseLook&) = delete;
    DatabaseLook& operator=(const DatabaseLook&) = delete;

    std::string text(const std::string& sql, const std::vector<std::string>& parameters = {}) const {
        sqlite3_stmt* statement = nullptr;
        std::string value;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            for (std::size_t i = 0; i < parameters.size(); ++i) {
                sqlite3_bind_text(statement, static_cast<int>(i + 1), parameters[i].c_str(), -1, SQLITE_TRANSIENT);
            }
            if (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* column = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                value = column == nullptr ? "" : column;
            }
        }
        sqlite3_finalize(statement);
        return value;
    }
    long count(const std::string& sql, const std::vector<std::string>& parameters) const {
        return std::stol("0" + text(sql, parameters));
    }

private:
    sqlite3* db_ = nullptr;
};

// What of one ingest the database holds: its records, its memory record and
// its ingestion row.
struct IngestFootprint {
    long records = 0;
    bool memory = false;
    bool claimed = false;
};

IngestFootprint footprintOf(const DatabaseLook& look, const std::string& project, const SentIngest& ingest) {
    IngestFootprint found;
    for (const std::string& id : ingest.ids) {
        found.records +=
            look.count("SELECT count(*) FROM records WHERE kind=? AND project=? AND id=?", {ingest.kind, project, id});
    }
    if (!ingest.memoryId.empty()) {
        found.memory = look.count("SELECT count(*) FROM records WHERE kind='memory' AND project=? AND id=?",
                                  {project, ingest.memoryId}) == 1;
    }
    found.claimed =
        look.count("SELECT count(*) FROM ingestion WHERE project=? AND digest=?", {project, ingest.digest}) == 1;
    return found;
}

// A service taking context packets and receipt batches from several clients,
// killed 50 times at a random moment. After each restart the database passes
// its integrity check, every ingest answered 200 is there whole (its records
// and its ingestion row), and an ingest that was not answered left all of
// itself or nothing.
TEST(CrashSurvival, IngestsAreWholeOrAbsentAfterEveryKill) {
    REQUIRE_DASHBOARD_LIBRARY();
    const std::uint64_t seed = crashSeed("ingest");
    SCOPED_TRACE("TARNWICK_CRASH_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);

    Installation installation;
    std::optional<ServiceProcess> service;
    service.emplace(installation);
    const ApiCredentials credentials = makeApiCredentials(installation);
    const std::filesystem::path database = installation.root() / "data" / "tarnwick.sqlite";

    long answered = 0;
    long unansweredWhole = 0;
    long unansweredAbsent = 0;
    long neverConnected = 0;
    std::vector<SentIngest> everAnswered;
    for (int kill = 0; kill < kIngestKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        std::vector<std::unique_ptr<IngestClient>> clients;
        for (int client = 0; client < kIngestClients; ++client) {
            clients.push_back(std::make_unique<IngestClient>(installation.port(), credentials, client, kill));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 250)(random)));
        ::kill(service->pid(), SIGKILL);
        ASSERT_TRUE(service->waitForExit(10s));
        for (auto& client : clients) client->stop();

        service.reset();
        service.emplace(installation);
        const DatabaseLook look(database);
        EXPECT_EQ(look.text("PRAGMA integrity_check"), "ok");
        for (auto& client : clients) {
            for (const SentIngest& ingest : client->sent()) {
                const IngestFootprint found = footprintOf(look, credentials.projectId, ingest);
                const long all = static_cast<long>(ingest.ids.size());
                const bool whole = found.records == all && found.claimed && (ingest.memoryId.empty() || found.memory);
                const bool absent = found.records == 0 && !found.claimed && !found.memory;
                if (ingest.answered) {
                    ++answered;
                    EXPECT_TRUE(whole) << ingest.route << " answered 200 but holds " << found.records << " of " << all
                                       << " records, ingestion row " << found.claimed;
                    everAnswered.push_back(ingest);
                } else {
                    EXPECT_TRUE(whole || absent)
                        << "an unanswered " << ingest.route << " left part of itself: " << found.records << " of "
                        << all << " records, ingestion row " << found.claimed << ", memory " << found.memory;
                    if (!ingest.connected) {
                        ++neverConnected;
                    } else {
                        unansweredWhole += whole ? 1 : 0;
                        unansweredAbsent += absent ? 1 : 0;
                    }
                }
            }
        }
        if (::testing::Test::HasFailure()) break;
    }
    // Nothing answered in an earlier round went missing later.
    const DatabaseLook look(database);
    long stillWhole = 0;
    for (const SentIngest& ingest : everAnswered) {
        const IngestFootprint found = footprintOf(look, credentials.projectId, ingest);
        stillWhole += found.records == static_cast<long>(ingest.ids.size()) && found.claimed ? 1 : 0;
    }
    EXPECT_EQ(stillWhole, static_cast<long>(everAnswered.size()));
    std::cout << "ingest crash survival: the service survived " << kIngestKills << " kills with " << kIngestClients
              << " clients; " << answered
              << " ingests answered 200, all present whole; cut off by a kill: " << unansweredWhole << " found whole, "
              << unansweredAbsent << " absent, none partial (and " << neverConnected
              << " sent while no server listened)\n";
}

}  // namespace
}  // namespace tarnwick::e2e
