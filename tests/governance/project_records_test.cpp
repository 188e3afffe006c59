/*
 * Pins which project key members go into replies and which are stored: a reply carries the prefix
 * but not the hash, and the key itself only when the caller passes it in, while storage keeps a
 * hash and prefix in its place.
 */
#include "server/governance/project_records.h"

#include <gtest/gtest.h>

#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"

namespace tarnwick::server {
namespace {

TEST(ProjectRecordForReply, DropsKeyAndHashKeepsPrefix) {
    const JsonValue stored = parseJson(
        R"({"id":"p1","name":"Demo","projectKey":"tw_secret","projectKeyHash":"abc","projectKeyPrefix":"tw_0123456789abc"})");
    EXPECT_EQ(serializeJson(projectRecordForReply(stored)),
              R"({"id":"p1","name":"Demo","projectKeyPrefix":"tw_0123456789abc"})");
    EXPECT_EQ(serializeJson(projectRecordWithKey(stored, "fresh")),
              R"({"id":"p1","name":"Demo","projectKey":"fresh","projectKeyPrefix":"tw_0123456789abc"})");
}

TEST(ProjectRecordForReply, NonObjectUnchanged) {
    // A value that is not an object stays as it is; no object is created to hold the key.
    EXPECT_TRUE(projectRecordForReply(JsonValue()).isNull());
    EXPECT_TRUE(projectRecordWithKey(JsonValue(), "k").isNull());
}

TEST(ProjectKey, StoredAsHashAndPrefixOnly) {
    const std::string key = std::string(32, 'a') + std::string(32, 'b');
    JsonObject body =
        parseJson(R"({"id":"p1","projectKey":"sent","projectKeyHash":"x","projectKeyPrefix":"y"})").asObject();
    stripProjectKeyMembers(body);
    // Stripping removes only the hash and prefix; the plain key goes when setProjectKey runs,
    // which keeps its first 16 characters as the prefix.
    EXPECT_EQ(serializeJson(JsonValue(body)), R"({"id":"p1","projectKey":"sent"})");
    setProjectKey(body, key);
    EXPECT_EQ(serializeJson(JsonValue(body)),
              R"({"id":"p1","projectKeyHash":")" + sha256Hex(key) + R"(","projectKeyPrefix":"aaaaaaaaaaaaaaaa"})");
}

}  // namespace
}  // namespace tarnwick::server
