// A database with damaged pages: the server still starts and answers its
// health probe, every API call that reads the damage fails as a storage
// failure, and the log says once what SQLite found.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace tarnwick::e2e {
namespace {

using namespace std::chrono_literals;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST(DamagedStore, SqlitesMessageIsLoggedOnceBesideTheFailureLines) {
    Installation installation;
    const std::filesystem::path database = installation.root() / "data" / "tarnwick.sqlite";
    std::string bearer;
    {
        ServiceProcess service(installation);
        const ApiCredentials made = makeApiCredentials(installation);
        bearer = "Authorization: Bearer " + made.owner + "\r\n";
        // Enough records that the table spans many pages.
        const std::string note(2000, 'n');
        for (int i = 0; i < 40; ++i) {
            const auto reply = httpExchange(
                installation.port(),
                apiPost("taskCreate", bearer, "{\"projectId\":\"" + made.projectId + "\",\"note\":\"" + note + "\"}"));
            ASSERT_TRUE(reply);
            ASSERT_EQ(statusOf(*reply), 200) << bodyOf(*reply);
        }
        ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
        ASSERT_TRUE(service.waitForExit(30s));
    }
    ASSERT_FALSE(std::filesystem::exists(database.string() + "-wal")) << "the log was not checkpointed";

    // 8 KiB of 0xFF over pages 2 and 3: the records table's root and the
    // pages after it.
    std::string bytes = readFile(database);
    ASSERT_GT(bytes.size(), 4096u + 8192u);
    bytes.replace(4096, 8192, std::string(8192, '\xff'));
    writeFile(database, bytes);

    ServiceProcess service(installation);
    const auto health = httpGet(installation.port(), "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(statusOf(*health), 200);
    for (int call = 0; call < 2; ++call) {
        const auto reply = httpGet(installation.port(), "/g7c5f3b81d6e2/projectsList", bearer);
        ASSERT_TRUE(reply);
        EXPECT_EQ(statusOf(*reply), 500);
        EXPECT_EQ(bodyOf(*reply), R"({"ok":false,"code":"storage_operation_failed"})");
    }
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    const auto finished = service.waitForExit(30s);
    ASSERT_TRUE(finished);
    EXPECT_EQ(occurrences(finished->err, "Local operation failed: projectsList\n"), 2u) << finished->err;
    // Once per process: here the start-up's read of the password state meets
    // the damage first, so the line comes before the calls' failure lines.
    EXPECT_EQ(occurrences(finished->err, "Local database damaged: "), 1u) << finished->err;
    EXPECT_EQ(occurrences(finished->err, "Local database damaged: database disk image is malformed (SQLite code 11)\n"),
              1u)
        << finished->err;
    EXPECT_EQ(finished->err.find(bearer.substr(22, 64)), std::string::npos) << "no secret in the log";
}

}  // namespace
}  // namespace tarnwick::e2e
